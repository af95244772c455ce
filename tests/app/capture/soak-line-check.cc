#include "tests/app/capture/soak-line-check.h"

#include <algorithm>
#include <cstdio>

namespace quillvane::soak {
namespace {

const char* talker_name(fixtures::Talker talker) {
  return talker == fixtures::Talker::microphone ? "microphone" : "system audio";
}

std::string describe(const char* what, fixtures::Talker talker, double start, double end) {
  char text[160];
  std::snprintf(text, sizeof text, "%s %.2f-%.2f s (%s)", what, start, end, talker_name(talker));
  return text;
}

bool overlaps(double a_start, double a_end, double b_start, double b_end) { return a_start < b_end && b_start < a_end; }

// Engine times are 32-bit float seconds: two hours into a stream they resolve half a
// millisecond, so lines that abut (a segment cut inside a sentence) can seem to overlap by a
// millisecond. The same audio in two lines overlaps by far more.
constexpr double kTimeResolution = 0.005;

}  // namespace

LineCheck check_lines(const fixtures::MeetingScript& script, std::vector<fixtures::CompletedLine> lines) {
  LineCheck check;
  check.sentences = script.sentences().size();
  check.lines = lines.size();
  std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) {
    return a.talker != b.talker ? a.talker < b.talker : a.start < b.start;
  });
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto& a = lines[i - 1];
    const auto& b = lines[i];
    if (a.talker == b.talker && overlaps(a.start + kTimeResolution, a.end - kTimeResolution, b.start, b.end)) {
      char by[48];
      std::snprintf(by, sizeof by, " by %.1f ms", 1000.0 * (std::min(a.end, b.end) - b.start));
      check.doubled.push_back(describe("line", b.talker, b.start, b.end) + " overlaps " +
                              describe("line", a.talker, a.start, a.end) + by);
    }
  }
  std::vector<bool> explained(lines.size(), false);
  for (const auto& sentence : script.sentences()) {
    std::size_t covering = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const auto& line = lines[i];
      if (line.talker != sentence.talker || !overlaps(line.start, line.end, sentence.onset, sentence.end)) continue;
      ++covering;
      explained[i] = true;
    }
    if (covering == 0) {
      check.lost.push_back(describe("sentence", sentence.talker, sentence.onset, sentence.end));
    } else if (covering > 1) {
      ++check.split;
    }
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!explained[i]) check.unexplained.push_back(describe("line", lines[i].talker, lines[i].start, lines[i].end));
  }
  return check;
}

}  // namespace quillvane::soak
