// The input or output names of a session, read through the model's debug allocator and
// handed back to it when the list goes out of scope.
#ifndef QUILLVANE_SESSION_NAMES_H
#define QUILLVANE_SESSION_NAMES_H

#include <onnxruntime_c_api.h>

#include <cstddef>
#include <vector>

#include "core/ort-utils/quillvane-ort-allocator.h"

namespace quillvane {

class SessionNames {
 public:
  explicit SessionNames(QuillvaneOrtAllocator* allocator) : allocator_(allocator) {}
  ~SessionNames();
  SessionNames(const SessionNames&) = delete;
  SessionNames& operator=(const SessionNames&) = delete;

  // Reads every input (or output) name; raises std::runtime_error on failure.
  void read(const OrtApi* api, OrtSession* session, bool inputs);

  const char* const* data() const { return names_.data(); }
  std::vector<const char*> list() const { return {names_.begin(), names_.end()}; }
  size_t size() const { return names_.size(); }
  const char* operator[](size_t i) const { return names_[i]; }

 private:
  QuillvaneOrtAllocator* allocator_;
  std::vector<char*> names_;
};

}  // namespace quillvane

#endif  // QUILLVANE_SESSION_NAMES_H
