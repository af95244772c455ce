// The record and play buttons' symbols, drawn in white so that they read on the buttons'
// red and blue backgrounds in light and dark palettes, sharp at any device pixel ratio.
#pragma once

#include <QIcon>
#include <QString>

namespace quillvane::app {

// "record.circle.fill", "play.circle.fill" or "pause.circle.fill".
QIcon buttonIcon(const QString& designedName);

}  // namespace quillvane::app
