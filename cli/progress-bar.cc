/*
 * Keeps one terminal line up to date by rewriting it in place. Each update is reduced to a whole
 * number, and the line is drawn again only if that number changed or the line was cleared, so
 * frequent calls cost little.
 */
#include "progress-bar.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace quillvane_cli {
namespace {

constexpr int kWidth = 30;

}  // namespace

ProgressBar::ProgressBar(bool enabled, std::string label, std::optional<double> totalSeconds)
    : active_(enabled && isatty(STDERR_FILENO) == 1),
      label_(std::move(label)),
      total_(totalSeconds && *totalSeconds > 0 ? totalSeconds : std::nullopt) {}

ProgressBar::~ProgressBar() { clear(); }

void ProgressBar::update(double secondsDone) {
  if (!active_) return;
  // Truncated, so 100 appears only once the total is reached: 59.9 of 60 s shows 99.
  const long value = total_ ? static_cast<long>(std::clamp(secondsDone / *total_, 0.0, 1.0) * 100)
                            : static_cast<long>(std::max(0.0, secondsDone));
  if (value == shownValue_ && shown_) return;
  shownValue_ = value;
  draw();
}

void ProgressBar::draw() {
  if (!total_) {
    std::fprintf(stderr, "\r\033[K%s %ld s", label_.c_str(), shownValue_);
  } else {
    // Rounded down: 50% fills 15 of the 30 cells and 99% fills 29.
    const int filled = static_cast<int>(shownValue_) * kWidth / 100;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), '-');
    std::fprintf(stderr, "\r\033[K%s [%s] %3ld%%", label_.c_str(), bar.c_str(), shownValue_);
  }
  std::fflush(stderr);
  shown_ = true;
}

void ProgressBar::clear() {
  if (!active_ || !shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace quillvane_cli
