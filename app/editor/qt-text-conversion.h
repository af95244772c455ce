// Conversion between the document core's attributed text and Qt's rich text.
//
// The line metadata lives in a custom character-format property holding the metadata's
// encoded JSON bytes, so it survives Qt's own editing, undo and in-editor copy and paste.
// A block separator of QTextDocument is the character "\n" of the attributed text; its
// format is the format of the separator fragment (QTextBlock::charFormat of the next block).
#pragma once

#include <QTextCharFormat>
#include <optional>

#include "app/document/attributed-text.h"

class QTextCursor;
class QTextDocument;

namespace quillvane::app {

inline constexpr int kLineMetadataProperty = QTextFormat::UserProperty + 0x51;

QTextCharFormat toQtCharFormat(const TextAttributes& attributes);
TextAttributes toTextAttributes(const QTextCharFormat& format);

std::optional<TranscriptLineMetadata> lineMetadataOf(const QTextCharFormat& format);
void setLineMetadata(QTextCharFormat& format, const std::optional<TranscriptLineMetadata>& metadata);

// The whole document as attributed text.
AttributedText toAttributedText(const QTextDocument& document);
// Inserts `text` at the cursor, run by run, with its attributes.
void insertAttributedText(QTextCursor& cursor, const AttributedText& text);

// The format of the character at `position` (a block separator included).
QTextCharFormat charFormatAt(const QTextDocument& document, int position);

}  // namespace quillvane::app
