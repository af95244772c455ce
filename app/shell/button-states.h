// What the record and play buttons show for a given state of the window.
#pragma once

#include <QColor>
#include <QString>
#include <cstddef>

namespace quillvane::app {

struct ControlsState {
  bool recording = false;         // the recorder is running
  bool recordingEnabled = false;  // system audio or microphone capture is on
  bool playing = false;           // the player is playing
  std::size_t blockCount = 0;     // recording blocks of the document
};

struct ButtonState {
  QString iconName;  // the designed symbol name
  QColor background;
  bool enabled = true;
  double opacity = 1.0;
  QString toolTip;
  bool operator==(const ButtonState&) const = default;
};

ButtonState recordButtonState(const ControlsState& state);
ButtonState playButtonState(const ControlsState& state);

}  // namespace quillvane::app
