/*
 * Fetches names by count and then by index, appending each to a list that the destructor returns
 * through the allocator's Free entry, so the allocator must still be alive then.
 */
#include "core/ort-utils/session-names.h"

#include "core/ort-utils/ort-utils.h"

namespace quillvane {

SessionNames::~SessionNames() {
  for (char* name : names_) allocator_->Free(allocator_->ort_allocator(), name);
}

void SessionNames::read(const OrtApi* api, OrtSession* session, bool inputs) {
  const char* failed = inputs ? "Failed to read the model's input names" : "Failed to read the model's output names";
  size_t count = 0;
  check_ort_status(
      api, inputs ? api->SessionGetInputCount(session, &count) : api->SessionGetOutputCount(session, &count), failed);
  names_.reserve(names_.size() + count);  // so that keeping a name cannot fail
  for (size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    // If a later name fails, those already pushed stay in the list and are freed by the
    // destructor.
    check_ort_status(api,
                     inputs ? api->SessionGetInputName(session, i, allocator_->ort_allocator(), &name)
                            : api->SessionGetOutputName(session, i, allocator_->ort_allocator(), &name),
                     failed);
    names_.push_back(name);
  }
}

}  // namespace quillvane
