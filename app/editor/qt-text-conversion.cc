/*
 * Translates attributes, line metadata and whole texts between the document core and Qt's rich
 * text. Both sides count UTF-16 units, and a block separator counts as one character, so an offset
 * in the attributed text is also a cursor position in the QTextDocument. Callers depend on this
 * when they turn line ranges into selections. The line metadata travels as encoded bytes in a
 * custom format property.
 */
#include "app/editor/qt-text-conversion.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace quillvane::app {
namespace {

QColor toQColor(const RgbaColor& color) { return QColor(color.red, color.green, color.blue, color.alpha); }

RgbaColor toRgba(const QColor& color) {
  const QColor rgb = color.toRgb();
  return RgbaColor{static_cast<std::uint8_t>(rgb.red()), static_cast<std::uint8_t>(rgb.green()),
                   static_cast<std::uint8_t>(rgb.blue()), static_cast<std::uint8_t>(rgb.alpha())};
}

std::u16string toU16(const QString& text) {
  // The explicit length keeps null characters inside the text.
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
}

}  // namespace

QTextCharFormat toQtCharFormat(const TextAttributes& attributes) {
  QTextCharFormat format;
  // "System" is a marker and not a family name; leaving the family unset lets the editor's default
  // font apply.
  if (attributes.fontFamily && *attributes.fontFamily != "System") {
    format.setFontFamilies({QString::fromStdString(*attributes.fontFamily)});
  }
  if (attributes.fontSize) format.setFontPointSize(*attributes.fontSize);
  // Flags that are off stay unset instead of being written as false, so merging this format does
  // not remove a style that is already there.
  if (attributes.bold) format.setFontWeight(QFont::Bold);
  if (attributes.italic) format.setFontItalic(true);
  if (attributes.underline) format.setFontUnderline(true);
  if (attributes.strikethrough) format.setFontStrikeOut(true);
  if (attributes.foregroundColor) format.setForeground(toQColor(*attributes.foregroundColor));
  if (attributes.backgroundColor) format.setBackground(toQColor(*attributes.backgroundColor));
  setLineMetadata(format, attributes.lineMetadata);
  return format;
}

TextAttributes toTextAttributes(const QTextCharFormat& format) {
  TextAttributes attributes;
  // Tests for the property first, so that an unset family stays empty rather than taking a
  // default. The first family of a list is the one kept.
  if (format.hasProperty(QTextFormat::FontFamilies)) {
    const QStringList families = format.fontFamilies().toStringList();
    if (!families.isEmpty()) attributes.fontFamily = families.front().toStdString();
  }
  if (format.hasProperty(QTextFormat::FontPointSize)) attributes.fontSize = format.fontPointSize();
  // Weights from DemiBold upwards count as bold. The exact weight is not kept: 600 read here is
  // written back as Bold, 700.
  attributes.bold = format.hasProperty(QTextFormat::FontWeight) && format.fontWeight() >= QFont::DemiBold;
  attributes.italic = format.fontItalic();
  attributes.underline = format.fontUnderline();
  attributes.strikethrough = format.fontStrikeOut();
  // A brush with the NoBrush style still has a colour but paints nothing, so it counts as no
  // colour.
  if (format.hasProperty(QTextFormat::ForegroundBrush) && format.foreground().style() != Qt::NoBrush) {
    attributes.foregroundColor = toRgba(format.foreground().color());
  }
  if (format.hasProperty(QTextFormat::BackgroundBrush) && format.background().style() != Qt::NoBrush) {
    attributes.backgroundColor = toRgba(format.background().color());
  }
  attributes.lineMetadata = lineMetadataOf(format);
  return attributes;
}

std::optional<TranscriptLineMetadata> lineMetadataOf(const QTextCharFormat& format) {
  const QVariant value = format.property(kLineMetadataProperty);
  // A missing property yields an invalid QVariant, whose type fails this test too.
  if (value.typeId() != QMetaType::QByteArray) return std::nullopt;
  const QByteArray bytes = value.toByteArray();
  return TranscriptLineMetadata::decode(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

void setLineMetadata(QTextCharFormat& format, const std::optional<TranscriptLineMetadata>& metadata) {
  if (!metadata) {
    // Removes the property instead of storing empty bytes, so lineMetadataOf finds nothing to
    // decode.
    format.clearProperty(kLineMetadataProperty);
    return;
  }
  format.setProperty(kLineMetadataProperty, QByteArray::fromStdString(metadata->encode()));
}

// Walks blocks and fragments in order, adding to the text and the run list together. Blocks "ab"
// and "c" become "ab\nc" with run lengths 2, 1 and 1. The last block adds no separator, so the
// text is one shorter than characterCount().
AttributedText toAttributedText(const QTextDocument& document) {
  std::u16string text;
  std::vector<AttributedText::Run> runs;
  auto add = [&](const QString& piece, const QTextCharFormat& format) {
    if (piece.isEmpty()) return;
    text += toU16(piece);
    runs.push_back({piece.size(), toTextAttributes(format)});
  };
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (fragment.isValid()) add(fragment.text(), fragment.charFormat());
    }
    const QTextBlock next = block.next();
    if (next.isValid()) add(QStringLiteral("\n"), next.charFormat());
  }
  // Qt uses U+2028 inside a block for soft line breaks; the document model knows only "\n".
  for (char16_t& c : text) {
    // One unit replaces one unit, so the run lengths collected above still fit the text.
    if (c == u'\u2028' || c == u'\u2029') c = u'\n';
  }
  return AttributedText::fromRuns(std::move(text), std::move(runs));
}

void insertAttributedText(QTextCursor& cursor, const AttributedText& text) {
  for (const AttributedText::AttributeRun& run : text.attributeRuns()) {
    const std::u16string_view piece =
        std::u16string_view(text.string())
            .substr(static_cast<std::size_t>(run.range.location), static_cast<std::size_t>(run.range.length));
    // The cursor moves past each inserted piece, so the runs land one after another. A "\n" in a
    // piece starts a new block.
    cursor.insertText(QString::fromUtf16(piece.data(), static_cast<qsizetype>(piece.size())),
                      toQtCharFormat(run.attributes));
  }
}

QTextCharFormat charFormatAt(const QTextDocument& document, int position) {
  const QTextBlock block = document.findBlock(position);
  if (!block.isValid()) return {};
  // A block's length includes its separator: "ab" at position 0 has length 3, so position 2 is the
  // separator. The last block has no successor and gives an empty format.
  if (position == block.position() + block.length() - 1) {
    // The block separator: its format is the one the next block starts with.
    const QTextBlock next = block.next();
    return next.isValid() ? next.charFormat() : QTextCharFormat();
  }
  for (auto it = block.begin(); !it.atEnd(); ++it) {
    const QTextFragment fragment = it.fragment();
    if (position >= fragment.position() && position < fragment.position() + fragment.length()) {
      return fragment.charFormat();
    }
  }
  return {};
}

}  // namespace quillvane::app
