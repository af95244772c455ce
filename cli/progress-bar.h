// A one-line progress bar on standard error, drawn only when standard error is a
// terminal: a bar with the percentage when the total is known, otherwise the seconds done.
// Clear it before printing other lines to the same terminal.
#ifndef QUILLVANE_CLI_PROGRESS_BAR_H
#define QUILLVANE_CLI_PROGRESS_BAR_H

#include <optional>
#include <string>

namespace quillvane_cli {

class ProgressBar {
 public:
  // `enabled` false, or a standard error that is not a terminal, draws nothing.
  ProgressBar(bool enabled, std::string label, std::optional<double> totalSeconds);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Redraws when what is shown (the percentage, or whole seconds) changes.
  void update(double secondsDone);
  // Removes the bar from the terminal; the next update draws it again.
  void clear();

 private:
  void draw();

  const bool active_;
  const std::string label_;
  const std::optional<double> total_;
  long shownValue_ = -1;  // the percentage, or the whole seconds, on the terminal
  bool shown_ = false;
};

}  // namespace quillvane_cli

#endif  // QUILLVANE_CLI_PROGRESS_BAR_H
