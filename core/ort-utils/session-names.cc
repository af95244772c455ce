#include "core/ort-utils/session-names.h"

#include "core/ort-utils/ort-utils.h"

namespace quillvane {

SessionNames::~SessionNames() {
  for (char* name : names_) allocator_->Free(allocator_->ort_allocator(), name);
}

bool SessionNames::read(const OrtApi* api, OrtSession* session, bool inputs) {
  size_t count = 0;
  OrtStatus* status = inputs ? api->SessionGetInputCount(session, &count) : api->SessionGetOutputCount(session, &count);
  if (!QV_ORT_OK(api, status)) return false;
  for (size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    status = inputs ? api->SessionGetInputName(session, i, allocator_->ort_allocator(), &name)
                    : api->SessionGetOutputName(session, i, allocator_->ort_allocator(), &name);
    if (!QV_ORT_OK(api, status)) return false;
    names_.push_back(name);
  }
  return true;
}

}  // namespace quillvane
