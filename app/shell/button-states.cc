/*
 * Maps a snapshot of the window's state to the look of each button. Nothing is stored, so the
 * caller has to ask again after a change. Recording and playback exclude each other: either one
 * disables the other's button and turns its own symbol into a pause sign.
 */
#include "app/shell/button-states.h"

namespace quillvane::app {

ButtonState recordButtonState(const ControlsState& state) {
  ButtonState button;
  button.iconName = state.recording ? QStringLiteral("pause.circle.fill") : QStringLiteral("record.circle.fill");
  button.background = state.recording ? QColor(Qt::red) : QColor(Qt::blue);
  button.enabled = !(state.playing || !state.recordingEnabled);
  button.opacity = button.enabled ? 1.0 : 0.5;
  // Playback is tested first, so its tooltip wins even when both capture sources are switched off.
  if (state.playing) {
    button.toolTip = QStringLiteral("Playback in progress");
  } else if (state.recordingEnabled) {
    button.toolTip = state.recording ? QStringLiteral("Stop Recording") : QStringLiteral("Start Recording");
  } else {
    button.toolTip = QStringLiteral("No audio recording enabled in settings");
  }
  return button;
}

ButtonState playButtonState(const ControlsState& state) {
  ButtonState button;
  button.iconName = state.playing ? QStringLiteral("pause.circle.fill") : QStringLiteral("play.circle.fill");
  button.background = QColor(Qt::blue);
  button.enabled = !(state.blockCount == 0 || state.recording);
  button.opacity = button.enabled ? 1.0 : 0.5;
  // The order decides here as well: a running recording is named as the reason before missing
  // audio is.
  if (state.playing) {
    button.toolTip = QStringLiteral("Pause");
  } else if (state.recording) {
    button.toolTip = QStringLiteral("Recording in progress");
  } else if (state.blockCount > 0) {
    button.toolTip = QStringLiteral("Play");
  } else {
    button.toolTip = QStringLiteral("No audio recorded");
  }
  return button;
}

}  // namespace quillvane::app
