/*
 * Turns RTF bytes into UTF-16 text plus runs of equal attributes in one pass over the tokens.
 * Bytes gather in `pending_`, and flush() decodes them before a word, symbol or brace can change
 * the code page, attributes or destination, so they get the settings they arrived under. Opening a
 * group saves the current state and closing it restores it, which ends formatting and skipped or
 * table destinations alike. Fonts and colours are looked up when text is appended, so their tables
 * must come before the text that uses them.
 */
#include "app/document/rtf-reader.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/document/code-page-decoder.h"
#include "app/document/rtf-tokenizer.h"
#include "app/document/unicode-text.h"

namespace quillvane::app {
namespace {

// Where the bytes and words of the current group go. It is part of GroupState, so a destination
// set inside a group lapses at the closing brace.
enum class Destination { text, fontTable, colorTable, skip };

// Font sizes above 16000 points are taken as 16000.
constexpr int kMaxHalfPoints = 32000;

struct CharacterState {
  int font = -1;  // -1: the reader's default (no family)
  // 0 means that no size was given; otherwise \fs24 is 12 points.
  int halfPoints = 0;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strikethrough = false;
  int foreground = 0;  // colour-table index; 0 is "automatic"
  int background = 0;
};

struct GroupState {
  CharacterState chars;
  Destination destination = Destination::text;
  int unicodeSkip = 1;
};

// Groups whose content is not text of the document.
const std::set<std::string_view, std::less<>> kSkippedDestinations = {"stylesheet",   "info",      "pict",
                                                                      "object",       "header",    "headerl",
                                                                      "headerr",      "headerf",   "footer",
                                                                      "footerl",      "footerr",   "footerf",
                                                                      "footnote",     "listtable", "listoverridetable",
                                                                      "revtbl",       "rsidtbl",   "generator",
                                                                      "xmlnstbl",     "themedata", "colorschememapping",
                                                                      "latentstyles", "datastore", "filetbl",
                                                                      "fldinst",      "pgdsctbl",  "bkmkstart",
                                                                      "bkmkend",      "mmathPr",   "xe",
                                                                      "tc",           "txe",       "private",
                                                                      "template",     "userprops", "nonshppict",
                                                                      "shpinst",      "panose",    "falt",
                                                                      "fontemb",      "fontfile",  "annotation",
                                                                      "atnid",        "atnauthor", "objdata",
                                                                      "ftnsep",       "ftnsepc",   "ftncn",
                                                                      "aftnsep",      "aftnsepc",  "aftncn",
                                                                      "ud",           "do",        "sp"};

// Words that stand for a single character. Cells end in a tab and rows in a line break, so a row
// of cells A and B becomes A, tab, B, tab, line break.
const std::map<std::string_view, char16_t, std::less<>> kCharacterWords = {
    {"par", u'\n'},           {"line", u'\n'},          {"sect", u'\n'},        {"page", u'\n'},
    {"row", u'\n'},           {"tab", u'\t'},           {"cell", u'\t'},        {"emdash", u'\u2014'},
    {"endash", u'\u2013'},    {"bullet", u'\u2022'},    {"lquote", u'\u2018'},  {"rquote", u'\u2019'},
    {"ldblquote", u'\u201C'}, {"rdblquote", u'\u201D'}, {"emspace", u'\u2003'}, {"enspace", u'\u2002'},
    {"qmspace", u'\u2005'},   {"zwj", u'\u200D'},       {"zwnj", u'\u200C'},    {"zwbo", u'\u200B'},
    {"zwnbo", u'\uFEFF'}};

const std::set<std::string_view, std::less<>> kUnderlineWords = {
    "ul",    "uld",      "uldash",    "uldashd",    "uldashdd",  "uldb",       "ulhwave", "ulldash", "ulth",
    "ulthd", "ulthdash", "ulthdashd", "ulthdashdd", "ulthldash", "ululdbwave", "ulw",     "ulwave"};

class Parser {
 public:
  explicit Parser(std::string_view rtf) : tokens_(rtf) {}
  std::optional<AttributedText> parse();

 private:
  bool handle(const RtfToken& token);
  void handleWord(std::string_view word, std::optional<std::int32_t> parameter);
  bool handleHeaderWord(std::string_view word, std::optional<std::int32_t> parameter);
  bool handleFormattingWord(std::string_view word, std::optional<std::int32_t> parameter);
  void handleSymbol(char symbol);
  void handleBytes(std::string_view bytes);
  void flush();
  void appendText(std::u16string_view text);
  TextAttributes currentAttributes() const;
  std::optional<RgbaColor> colorAt(int index) const;

  RtfTokenizer tokens_;
  std::vector<GroupState> stack_;
  GroupState state_;
  CodePageDecoder decoder_{1252};
  std::string pending_;    // bytes waiting for code-page decoding
  int skipRemaining_ = 0;  // fallback characters still to drop after \uN
  std::map<int, std::string> fonts_;
  // Number of the font entry being read, or -1 between entries.
  int fontEntry_ = -1;
  std::u16string fontName_;
  // Positions match the \cf and \cb indexes; an empty element is an entry without components.
  std::vector<std::optional<RgbaColor>> colors_;
  RgbaColor color_;
  bool colorHasComponent_ = false;
  std::u16string text_;
  // Lengths count UTF-16 units and add up to the size of `text_`.
  std::vector<AttributedText::Run> runs_;
};

std::optional<AttributedText> Parser::parse() {
  RtfToken token = tokens_.next();
  if (token.kind != RtfToken::Kind::groupStart) return std::nullopt;
  const RtfToken first = tokens_.next();
  if (first.kind != RtfToken::Kind::controlWord || first.word != "rtf") return std::nullopt;
  // The outermost "{" was consumed above, so its state is pushed by hand. Its "}" then has
  // something to pop and empties the stack, which ends the loop and leaves trailing bytes unread.
  stack_.push_back(state_);
  for (token = tokens_.next(); token.kind != RtfToken::Kind::end; token = tokens_.next()) {
    if (stack_.size() > RtfReader::kMaxGroupDepth) return std::nullopt;
    if (!handle(token)) break;
  }
  // Input that stops inside an unclosed group can leave bytes in `pending_`; without this call the
  // tail of the text would be lost.
  flush();
  return AttributedText::fromRuns(std::move(text_), std::move(runs_));
}

// Returns false when the document's outermost group has closed.
bool Parser::handle(const RtfToken& token) {
  using Kind = RtfToken::Kind;
  if (skipRemaining_ > 0) {
    if (token.kind == Kind::text) {
      const auto n = std::min<std::size_t>(static_cast<std::size_t>(skipRemaining_), token.text.size());
      skipRemaining_ -= static_cast<int>(n);
      if (n < token.text.size()) handleBytes(token.text.substr(n));
      return true;
    }
    if (token.kind != Kind::groupStart && token.kind != Kind::groupEnd) {
      --skipRemaining_;
      return true;
    }
    skipRemaining_ = 0;
  }
  switch (token.kind) {
    case Kind::text:
      handleBytes(token.text);
      return true;
    case Kind::hexByte:
      handleBytes(std::string_view(reinterpret_cast<const char*>(&token.byte), 1));
      return true;
    case Kind::controlWord:
      handleWord(token.word, token.parameter);
      return true;
    case Kind::controlSymbol:
      handleSymbol(token.word.empty() ? '\0' : token.word[0]);
      return true;
    case Kind::groupStart:
      flush();
      stack_.push_back(state_);
      return true;
    case Kind::groupEnd:
      // Must run before the state is restored, because flush() routes the bytes by the destination
      // of the closing group.
      flush();
      if (state_.destination == Destination::fontTable && fontEntry_ >= 0 && !fontName_.empty()) {
        handleBytes(";");  // an entry closed without its semicolon
      }
      state_ = stack_.back();
      stack_.pop_back();
      return !stack_.empty();
    case Kind::end:
      return false;
  }
  return true;
}

void Parser::handleWord(std::string_view word, std::optional<std::int32_t> parameter) {
  flush();
  // Comes before the skip test because a binary payload may contain braces and backslashes, which
  // would be read as syntax and upset the group nesting even inside a skipped picture.
  if (word == "bin") {
    tokens_.skipBytes(parameter.value_or(0));
    return;
  }
  if (state_.destination == Destination::skip) return;
  if (kSkippedDestinations.count(word) != 0) {
    state_.destination = Destination::skip;
    return;
  }
  if (handleHeaderWord(word, parameter)) return;
  if (state_.destination == Destination::fontTable) {
    if (word == "f") {
      fontEntry_ = parameter.value_or(0);
      fontName_.clear();
    } else if (word == "u" && parameter) {
      fontName_ += static_cast<char16_t>(*parameter);
      skipRemaining_ = state_.unicodeSkip;
    }
    return;
  }
  if (state_.destination == Destination::colorTable) {
    // Clamped before narrowing, so 300 becomes 255 instead of wrapping to 44.
    const auto value = static_cast<std::uint8_t>(std::clamp(parameter.value_or(0), 0, 255));
    std::uint8_t* component = word == "red"     ? &color_.red
                              : word == "green" ? &color_.green
                              : word == "blue"  ? &color_.blue
                                                : nullptr;
    if (component) {
      *component = value;
      colorHasComponent_ = true;
    }
    return;
  }
  if (word == "fonttbl") {
    state_.destination = Destination::fontTable;
  } else if (word == "colortbl") {
    state_.destination = Destination::colorTable;
    // A later table replaces the earlier one. Runs already made keep their colours, since they
    // hold values and not indexes.
    colors_.clear();
  } else if (word == "u" && parameter) {
    // N is a signed 16-bit number, and the cast wraps negative values: -10179 becomes 0xD83D. A
    // character beyond U+FFFF arrives as two such words, one per surrogate.
    appendText(std::u16string(1, static_cast<char16_t>(*parameter)));
    skipRemaining_ = state_.unicodeSkip;
  } else if (const auto character = kCharacterWords.find(word); character != kCharacterWords.end()) {
    appendText(std::u16string(1, character->second));
  } else {
    handleFormattingWord(word, parameter);
  }
}

// Returns whether the word was consumed. The last code page word wins: \ansi\ansicpg1250 selects
// 1252 and then 1250.
bool Parser::handleHeaderWord(std::string_view word, std::optional<std::int32_t> parameter) {
  int codePage = 0;
  if (word == "ansicpg" && parameter && *parameter > 0) codePage = *parameter;
  if (word == "ansi") codePage = 1252;
  if (word == "mac") codePage = 10000;
  if (word == "pc") codePage = 437;
  if (word == "pca") codePage = 850;
  if (codePage != 0 && codePage != decoder_.codePage()) decoder_ = CodePageDecoder(codePage);
  if (word == "uc") state_.unicodeSkip = std::clamp(parameter.value_or(1), 0, 16);
  return codePage != 0 || word == "uc";
}

bool Parser::handleFormattingWord(std::string_view word, std::optional<std::int32_t> parameter) {
  CharacterState& c = state_.chars;
  // A toggle without a parameter switches on: \b and \b1 set bold, \b0 clears it.
  const bool on = !parameter || *parameter != 0;
  if (word == "plain") {
    // Resets the character formatting only; the destination and `unicodeSkip` lie outside `chars`
    // and stay as they are.
    c = CharacterState{};
  } else if (word == "b") {
    c.bold = on;
  } else if (word == "i") {
    c.italic = on;
  } else if (word == "strike" || word == "striked") {
    c.strikethrough = on;
  } else if (kUnderlineWords.count(word) != 0) {
    c.underline = on;
  } else if (word == "ulnone") {
    c.underline = false;
  } else if (word == "f") {
    c.font = parameter.value_or(0);
  } else if (word == "fs") {
    c.halfPoints = std::clamp(parameter.value_or(24), 0, kMaxHalfPoints);
  } else if (word == "cf") {
    c.foreground = parameter.value_or(0);
  } else if (word == "cb" || word == "highlight" || word == "chcbpat") {
    // The three background words share one field, so the last one read wins.
    c.background = parameter.value_or(0);
  } else {
    return false;
  }
  return true;
}

void Parser::handleSymbol(char symbol) {
  flush();
  if (symbol == '*') {
    // The rest of the group is ignored even when the word after \* is a known one, because
    // handleWord returns early for skipped groups once \bin is dealt with.
    state_.destination = Destination::skip;
  } else if (symbol == '\\' || symbol == '{' || symbol == '}') {
    // Escaped characters take the byte path so that they reach font names too; the symbols below
    // produce document text only.
    handleBytes(std::string_view(&symbol, 1));
  } else if (state_.destination == Destination::text) {
    if (symbol == '~') appendText(u"\u00A0");
    if (symbol == '_') appendText(u"\u2011");
    if (symbol == '\n') appendText(u"\n");
  }
}

void Parser::handleBytes(std::string_view bytes) {
  switch (state_.destination) {
    case Destination::skip:
      return;
    case Destination::text:
      // Successive \'hh bytes cause no flush between them, so a character encoded in several bytes
      // reaches the decoder whole.
      pending_.append(bytes);
      return;
    case Destination::fontTable:
      for (char byte : bytes) {
        if (byte != ';') {
          pending_ += byte;
          continue;
        }
        // The semicolon closes the entry: the last bytes are decoded into the name, outer spaces
        // are trimmed and the name is stored. A blank name, or one with no preceding \fN, is
        // dropped.
        flush();
        const auto first = fontName_.find_first_not_of(u' ');
        const auto last = fontName_.find_last_not_of(u' ');
        if (fontEntry_ >= 0 && first != std::u16string::npos) {
          fonts_[fontEntry_] = utf16ToUtf8(std::u16string_view(fontName_).substr(first, last - first + 1));
        }
        fontEntry_ = -1;
        fontName_.clear();
      }
      return;
    case Destination::colorTable:
      for (char byte : bytes) {
        if (byte != ';') continue;
        // The flag tells an entry without components from black. The content
        // ;\red255\green0\blue0; gives an empty entry 0 and red as entry 1.
        colors_.push_back(colorHasComponent_ ? std::optional(color_) : std::nullopt);
        color_ = RgbaColor{};
        colorHasComponent_ = false;
      }
      return;
  }
}

void Parser::flush() {
  if (pending_.empty()) return;
  std::u16string decoded = decoder_.decode(pending_);
  pending_.clear();
  if (state_.destination == Destination::fontTable) {
    fontName_ += decoded;
  } else if (state_.destination == Destination::text) {
    appendText(decoded);
  }
}

// Extends the last run when the attributes are equal, so redundant control words do not split
// runs. Text and run length must grow together to keep the lengths matching `text_`.
void Parser::appendText(std::u16string_view text) {
  if (text.empty() || state_.destination != Destination::text) return;
  text_ += text;
  TextAttributes attributes = currentAttributes();
  if (!runs_.empty() && runs_.back().attributes == attributes) {
    runs_.back().length += static_cast<std::int64_t>(text.size());
  } else {
    runs_.push_back(AttributedText::Run{static_cast<std::int64_t>(text.size()), std::move(attributes)});
  }
}

TextAttributes Parser::currentAttributes() const {
  const CharacterState& c = state_.chars;
  TextAttributes a;
  // The default of -1 finds nothing, because entries with negative numbers are not stored.
  if (const auto font = fonts_.find(c.font); font != fonts_.end()) a.fontFamily = font->second;
  if (c.halfPoints > 0) a.fontSize = c.halfPoints / 2.0;
  a.bold = c.bold;
  a.italic = c.italic;
  a.underline = c.underline;
  a.strikethrough = c.strikethrough;
  a.foregroundColor = colorAt(c.foreground);
  a.backgroundColor = colorAt(c.background);
  return a;
}

std::optional<RgbaColor> Parser::colorAt(int index) const {
  // Index 0 means no colour even if the table defines one there, and so does an index outside the
  // table.
  if (index <= 0 || static_cast<std::size_t>(index) >= colors_.size()) return std::nullopt;
  return colors_[static_cast<std::size_t>(index)];
}

}  // namespace

std::optional<AttributedText> RtfReader::read(std::string_view rtf) {
  const auto start = rtf.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return std::nullopt;
  return Parser(rtf.substr(start)).parse();
}

}  // namespace quillvane::app
