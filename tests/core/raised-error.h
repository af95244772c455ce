// The text of the error a call raises, for tables of refused calls.
#ifndef QUILLVANE_TESTS_CORE_RAISED_ERROR_H
#define QUILLVANE_TESTS_CORE_RAISED_ERROR_H

#include <exception>
#include <string>

// The text of the error `call` raises; "no error" when it raises none.
template <typename Call>
std::string error_of(Call call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

#endif  // QUILLVANE_TESTS_CORE_RAISED_ERROR_H
