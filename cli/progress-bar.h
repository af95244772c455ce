// A one-line progress bar on standard error, drawn only when standard error is a
// terminal. Clear it before printing other lines to the same terminal.
#ifndef QUILLVANE_CLI_PROGRESS_BAR_H
#define QUILLVANE_CLI_PROGRESS_BAR_H

#include <string>

namespace quillvane_cli {

class ProgressBar {
 public:
  // `enabled` false, or a standard error that is not a terminal, draws nothing.
  ProgressBar(bool enabled, std::string label);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // `fraction` in [0, 1]; redraws when the shown percentage changes.
  void update(double fraction);
  // Removes the bar from the terminal; the next update draws it again.
  void clear();

 private:
  void draw();

  const bool active_;
  const std::string label_;
  int percent_ = -1;
  bool shown_ = false;
};

}  // namespace quillvane_cli

#endif  // QUILLVANE_CLI_PROGRESS_BAR_H
