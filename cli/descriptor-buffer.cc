/*
 * Collects output in a fixed buffer and writes it to the descriptor when the buffer fills or the
 * stream is flushed. The first failure is kept: from then on drain() writes nothing, empties the
 * buffer and reports failure.
 */
#include "descriptor-buffer.h"

#include <unistd.h>

#include <cerrno>

namespace quillvane_cli {

bool DescriptorBuffer::drain() {
  const char* at = pbase();
  while (at < pptr() && error_ == 0) {
    const ssize_t written = ::write(fd_, at, static_cast<size_t>(pptr() - at));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write that returns 0 sets no errno, so EIO is recorded in its place; 0 would mean
      // success.
      error_ = written < 0 ? errno : EIO;
      break;
    }
    at += written;
  }
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return error_ == 0;
}

DescriptorBuffer::int_type DescriptorBuffer::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  // The character that found the buffer full goes into the space just freed.
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int DescriptorBuffer::sync() { return drain() ? 0 : -1; }

}  // namespace quillvane_cli
