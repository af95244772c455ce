#include "progress-bar.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace quillvane_cli {
namespace {

constexpr int kWidth = 30;

}  // namespace

ProgressBar::ProgressBar(bool enabled, std::string label)
    : active_(enabled && isatty(STDERR_FILENO) == 1), label_(std::move(label)) {}

ProgressBar::~ProgressBar() { clear(); }

void ProgressBar::update(double fraction) {
  if (!active_) return;
  const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100);
  if (percent == percent_ && shown_) return;
  percent_ = percent;
  draw();
}

void ProgressBar::draw() {
  const int filled = percent_ * kWidth / 100;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kWidth - filled), '-');
  std::fprintf(stderr, "\r\033[K%s [%s] %3d%%", label_.c_str(), bar.c_str(), percent_);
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
