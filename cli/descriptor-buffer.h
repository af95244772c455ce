// A stream buffer that writes to a file descriptor and keeps the reason of the first failed
// write, so that a full disk or a closed standard output is reported, never lost.
#ifndef QUILLVANE_CLI_DESCRIPTOR_BUFFER_H
#define QUILLVANE_CLI_DESCRIPTOR_BUFFER_H

#include <array>
#include <streambuf>

namespace quillvane_cli {

class DescriptorBuffer : public std::streambuf {
 public:
  // Does not own `fd`; -1 until set.
  explicit DescriptorBuffer(int fd = -1) : fd_(fd) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
  void setDescriptor(int fd) { fd_ = fd; }

  // The errno of the first failed write, 0 while every write succeeded.
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  bool drain();

  int fd_;
  int error_ = 0;
  std::array<char, 8192> buffer_{};
};

}  // namespace quillvane_cli

#endif  // QUILLVANE_CLI_DESCRIPTOR_BUFFER_H
