/*
 * Checks the log macro by swapping the process's stderr for a recording stream, logging, and
 * comparing the captured writes. A recorder must be created before the logging call and stay alive
 * while its writes are read. The path helper that shortens file names is tested directly, without
 * a recorder.
 */
#include "core/quillvane-utils/logger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quillvane {
namespace {

// Replaces stderr with an unbuffered stream that records every write call separately,
// so that the number and content of writes can be checked.
class StderrWriteRecorder {
 public:
  StderrWriteRecorder() {
    // Only the write hook is set, and the stream's cookie is this object, so the object must stay
    // at the same address until the stream is closed.
    cookie_io_functions_t functions{};
    functions.write = [](void* self, const char* data, size_t size) -> ssize_t {
      static_cast<StderrWriteRecorder*>(self)->writes.emplace_back(data, size);
      return static_cast<ssize_t>(size);
    };
    stream = fopencookie(this, "w", functions);
    setvbuf(stream, nullptr, _IONBF, 0);
    saved = stderr;
    stderr = stream;
  }
  ~StderrWriteRecorder() {
    // stderr is put back before the stream is closed, so that it never refers to a closed stream.
    stderr = saved;
    fclose(stream);
  }
  std::vector<std::string> writes;

 private:
  FILE* stream;
  FILE* saved;
};

std::string this_thread_text() {
  std::ostringstream s;
  s << std::this_thread::get_id();
  return s.str();
}

TEST(Logger, LogLineHasPrefixMessageAndSeparateNewline) {
  StderrWriteRecorder recorder;
  // The macro call must stay on the very next line, because the expected text contains that line's
  // number.
  const int line = __LINE__ + 1;
  QV_LOG("value %d of %s", 7, "x");
  ASSERT_EQ(recorder.writes.size(), 2u);
  EXPECT_EQ(recorder.writes[0],
            "Thread " + this_thread_text() + ":logger-test.cc:" + std::to_string(line) + ":TestBody(): value 7 of x");
  EXPECT_EQ(recorder.writes[1], "\n");
}

void named_function_that_logs() { QV_LOG("%s", "inside"); }

TEST(Logger, FunctionFieldIsThePlainFunctionName) {
  StderrWriteRecorder recorder;
  named_function_that_logs();
  ASSERT_FALSE(recorder.writes.empty());
  EXPECT_NE(recorder.writes[0].find(":named_function_that_logs(): inside"), std::string::npos);
}

TEST(Logger, MessageEndingInNewlineIsFollowedByAnEmptyLine) {
  StderrWriteRecorder recorder;
  QV_LOG("Failed to create stream: %s\n", "boom");
  std::string all;
  for (const auto& w : recorder.writes) all += w;
  // "boom\n\n" is six characters: the message's own newline and the one the logger adds are both
  // kept.
  EXPECT_EQ(all.substr(all.size() - 6), "boom\n\n");
}

TEST(Logger, FileBaseNameTakesTextAfterLastSeparator) {
  EXPECT_STREQ(file_base_name("core/quillvane-c-api.cc"), "quillvane-c-api.cc");
  EXPECT_STREQ(file_base_name("/a/b/c.cc"), "c.cc");
  EXPECT_STREQ(file_base_name("C:\\src\\d.cc"), "d.cc");
  EXPECT_STREQ(file_base_name("plain.cc"), "plain.cc");
  // With nothing after the last separator, the result is an empty string, not the directory name.
  EXPECT_STREQ(file_base_name("dir/"), "");
}

TEST(Logger, LongMessagesAreNotCut) {
  StderrWriteRecorder recorder;
  const std::string long_text(5000, 'a');
  QV_LOG("%s", long_text.c_str());
  ASSERT_EQ(recorder.writes.size(), 2u);
  EXPECT_EQ(recorder.writes[0].substr(recorder.writes[0].size() - long_text.size()), long_text);
}

}  // namespace
}  // namespace quillvane
