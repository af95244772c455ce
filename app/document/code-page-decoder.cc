/*
 * Turns code page bytes into UTF-16 along one of two paths. Code page 1252 goes through a small
 * table here; any other number is mapped to a converter name and handed to a QStringDecoder. The
 * constructor and decode both test for 1252, and the two tests must agree, because the decoder is
 * left unset for that page.
 */
#include "app/document/code-page-decoder.h"

#include <QByteArray>
#include <string>

namespace quillvane::app {
namespace {

std::string codePageName(int codePage) {
  switch (codePage) {
    case 437:
      return "IBM437";
    case 850:
      return "IBM850";
    case 932:
      return "Shift_JIS";
    case 936:
      return "GBK";
    case 949:
      return "windows-949";
    case 950:
      return "Big5";
    case 10000:
      return "macintosh";
    case 65001:
      return "UTF-8";
    default:
      break;
  }
  // Builds the name from the number, so 1251 becomes "windows-1251". The range also lets through
  // numbers that have no converter; the constructor catches those with isValid().
  if (codePage >= 874 && codePage <= 1258) return "windows-" + std::to_string(codePage);
  return "ISO-8859-1";
}

// Windows-1252 differs from Latin-1 in 0x80-0x9F; its five unassigned bytes map to the C1
// controls of the same value, as the system converters do.
constexpr char16_t kWindows1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                           0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::u16string decodeWindows1252(std::string_view bytes) {
  std::u16string text(bytes.size(), u'\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The cast keeps bytes from 0x80 up positive where char is signed. Byte 0x93 then takes table
    // entry 0x13, U+201C, while 0xE9 passes through as U+00E9.
    const auto byte = static_cast<unsigned char>(bytes[i]);
    text[i] = byte >= 0x80 && byte < 0xA0 ? kWindows1252High[byte - 0x80] : char16_t{byte};
  }
  return text;
}

}  // namespace

CodePageDecoder::CodePageDecoder(int codePage) : codePage_(codePage) {
  if (codePage_ == 1252) return;
  decoder_ = QStringDecoder(codePageName(codePage).c_str(), QStringConverter::Flag::Stateless);
  if (!decoder_.isValid()) {
    decoder_ = QStringDecoder(QStringConverter::Latin1, QStringConverter::Flag::Stateless);
  }
}

std::u16string CodePageDecoder::decode(std::string_view bytes) {
  if (codePage_ == 1252) return decodeWindows1252(bytes);
  const QString text = decoder_.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
}

}  // namespace quillvane::app
