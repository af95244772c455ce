// An argument the caller should not have passed (a sample rate out of range, ...). The C
// interface reports it as QUILLVANE_ERROR_INVALID_ARGUMENT with an "Invalid argument" line.
#ifndef QUILLVANE_INVALID_ARGUMENT_ERROR_H
#define QUILLVANE_INVALID_ARGUMENT_ERROR_H

#include <stdexcept>

namespace quillvane {

class InvalidArgumentError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

}  // namespace quillvane

#endif  // QUILLVANE_INVALID_ARGUMENT_ERROR_H
