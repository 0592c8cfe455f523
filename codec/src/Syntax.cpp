// The scanner behind the decoder's "malformed JSON" messages: one pass over
// the text with a stack of its own (no recursion), run only after a decode
// has failed.
#include "Syntax.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pyrm/NameMatch.h"

namespace Kel {
namespace Json {
namespace detail {

namespace {

// Prefix of every message built through Malformed and of DescribeBadScalar's messages; the
// nesting-limit error in Open goes through Error and carries none.
constexpr const char* kMalformed = "malformed JSON: ";
// The most of a token a message quotes.
constexpr std::size_t kShownToken = 40;

// Only the four whitespace bytes of the JSON grammar; SkipSpace and Ended use it.
bool IsSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }
bool IsHex(char c) noexcept {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The bytes that run together into one bare scalar token; ReadValue and DescribeBadScalar cut a
// token at the first other byte, so "tru}" is read as "tru".
bool IsTokenChar(char c) noexcept {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' ||
         c == '.' || c == '_';
}

// The length of the valid UTF-8 sequence at `p` (at most `n` bytes), or 0.
std::size_t Utf8Length(const unsigned char* s, std::size_t n) noexcept {
  const unsigned char c = s[0];
  // The lead byte picks the length (0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4); a
  // continuation byte, 0xF8 and above, or a sequence longer than the n bytes left give 0.
  const std::size_t len = c < 0x80           ? 1
                          : (c >> 5) == 0x6  ? 2
                          : (c >> 4) == 0xe  ? 3
                          : (c >> 3) == 0x1e ? 4
                                             : 0;
  if (len == 0 || len > n) return 0;
  // Each byte after the lead must be a continuation byte, 10xxxxxx.
  for (std::size_t k = 1; k < len; ++k) {
    if ((s[k] & 0xc0) != 0x80) return 0;
  }
  // Leads 0xC0 and 0xC1 can only spell code points below 0x80, so these overlong forms are
  // refused.
  if (len == 2 && c < 0xc2) return 0;
  if (len == 3) {
    const unsigned cp = (c & 0xfu) << 12 | (s[1] & 0x3fu) << 6 | (s[2] & 0x3fu);
    // Overlong three-byte forms (below U+0800) and UTF-16 surrogates are refused: ED A0 80 decodes
    // to 0xD800 and gives 0.
    if (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  }
  if (len == 4) {
    const unsigned cp =
        (c & 0x7u) << 18 | (s[1] & 0x3fu) << 12 | (s[2] & 0x3fu) << 6 | (s[3] & 0x3fu);
    // F0 8F BF BF (below U+10000) and anything past U+10FFFF, such as F4 90 80 80 or a lead from
    // 0xF5 to 0xF7, give 0.
    if (cp < 0x10000 || cp > 0x10ffff) return 0;
  }
  return len;
}

// Spells a byte as "0x" and two uppercase hex digits: 31 becomes "0x1F".
std::string Hex2(unsigned char c) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text = "0x";
  text += kDigits[c >> 4];
  text += kDigits[c & 0xf];
  return text;
}

// What is at `p`, for "found ...".
std::string Found(const char* p, const char* end) {
  if (p >= end) return "the end of the document";
  const auto c = static_cast<unsigned char>(*p);
  // A single quote is wrapped in double quotes so the message does not read '''.
  if (c == '\'') return "\"'\"";
  if (c > 0x20 && c < 0x7f) return std::string("'") + static_cast<char>(c) + "'";
  if (c < 0x80) return "a control character (" + Hex2(c) + ")";
  const std::size_t len =
      Utf8Length(reinterpret_cast<const unsigned char*>(p), static_cast<std::size_t>(end - p));
  // A byte at or above 0x80 is shown as its whole character when it starts valid UTF-8, else by
  // its hex value.
  if (len == 0) return "the byte " + Hex2(c) + ", which is not UTF-8";
  return "'" + std::string(p, len) + "'";
}

// The token at `p` as a message quotes it.
std::string Shown(std::string_view token) {
  if (token.size() <= kShownToken) return "\"" + std::string(token) + "\"";
  return "\"" + std::string(token.substr(0, kShownToken)) + "...\"";
}

// A number by the JSON grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumber(std::string_view t) noexcept {
  // One index walks the grammar; the token is a number only when the walk reaches its end, so "01"
  // stops after the zero (a leading zero takes no more digits) and is refused by the last line.
  std::size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  if (i == t.size() || !IsDigit(t[i])) return false;
  if (t[i] == '0') {
    ++i;
  } else {
    while (i < t.size() && IsDigit(t[i])) ++i;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    // A '.' needs a digit after it: "1." and "1.e5" are refused.
    if (i == t.size() || !IsDigit(t[i])) return false;
    while (i < t.size() && IsDigit(t[i])) ++i;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    // An exponent needs a digit after its optional sign: "1e" and "1e+" are refused.
    if (i == t.size() || !IsDigit(t[i])) return false;
    while (i < t.size() && IsDigit(t[i])) ++i;
  }
  return i == t.size();
}

// Appends the UTF-8 form of `cp`.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  // The shortest encoding by range: 0xE9 becomes C3 A9 and U+1F600 becomes F0 9F 98 80. ReadString
  // passes nothing above U+10FFFF, as it combines surrogates first.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

std::uint32_t Hex4(const char* p) noexcept {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = p[i];
    value = value * 16 + static_cast<std::uint32_t>(IsDigit(c)               ? c - '0'
                                                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                                                             : c - 'A' + 10);
  }
  return value;
}

// One open object or array. key and index name its current member in paths; index counts the
// commas read, so it is the position of the item being read.
struct Frame {
  bool object;
  std::size_t open;  // offset of its '{' or '['
  std::string key;   // the current field's name (objects)
  std::size_t index = 0;
};

// A state machine over the bytes: Run reads one token per step according to state_, and frames_
// stands in for recursion, so nesting costs heap, not stack. The first error ends the scan.
class Scanner {
 public:
  Scanner(const char* text, std::size_t length, std::size_t maxDepth)
      : text_(text), end_(text + length), maxDepth_(maxDepth) {}

  SyntaxError Run();

 private:
  // What the next token may be: Value after ':' or after ',' in an array, ValueOrClose just after
  // '[', KeyOrClose just after '{', Key after ',' in an object, Colon after a key, CommaOrClose
  // after a member, End after the root.
  enum class State { Value, ValueOrClose, KeyOrClose, Key, Colon, CommaOrClose, End };

  // The path of the value being read (`member`: with the innermost
  // container's current field or item), or of that container.
  std::string Path(bool member) const {
    // Objects add ".key" and arrays "[index]": at y in {"a":[x,y]} the path is ".a[1]". Without
    // member the innermost frame is left out, naming the container itself.
    std::string path;
    const std::size_t n = member ? frames_.size() : frames_.size() - 1;
    for (std::size_t i = 0; i < n; ++i) {
      if (frames_[i].object) {
        path += '.';
        path += frames_[i].key;
      } else {
        path += '[';
        path += std::to_string(frames_[i].index);
        path += ']';
      }
    }
    return path;
  }
  // Run's loop stops as soon as this is set, so the error kept is the first found; with no frames
  // the path is empty, the root's.
  void Error(const char* at, std::string message, bool member = true) {
    error_.found = true;
    error_.offset = static_cast<std::size_t>(at - text_);
    error_.message = std::move(message);
    error_.path = frames_.empty() ? std::string() : Path(member);
  }
  void Malformed(const char* at, const std::string& message, bool member = true) {
    Error(at, kMalformed + message, member);
  }
  std::string LineColumn(std::size_t offset) const {
    // Both start at 1 and columns count bytes, so a two-byte character moves the column by two.
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < offset; ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    return std::to_string(line) + ":" + std::to_string(column);
  }
  void SkipSpace() {
    while (p_ < end_ && IsSpace(*p_)) ++p_;
  }
  // Reads a string from its opening quote; its text unescaped into `out`
  // when given (a field name: errors then name the object's path). False
  // (the error set) when it is not one.
  bool ReadString(std::string* out);
  // Reads a value's first token; false on an error.
  bool ReadValue();
  // After a value: what its container expects next.
  void AfterValue() { state_ = frames_.empty() ? State::End : State::CommaOrClose; }
  bool Open(bool object);
  // The text ended: within `frames_` or before any value.
  void Ended();

  const char* text_;
  const char* end_;
  std::size_t maxDepth_;
  const char* p_ = nullptr;
  std::vector<Frame> frames_;
  State state_ = State::Value;
  const char* comma_ = nullptr;  // the comma just read, for trailing commas
  SyntaxError error_;
};

bool Scanner::ReadString(std::string* out) {
  // Keys are read with out set, and their errors then take the object's path: the key has not yet
  // become the current member.
  const bool member = out == nullptr;
  auto Malformed = [&](const char* at, const std::string& message) {
    this->Malformed(at, message, member);
  };
  // open keeps the opening quote, where errors about an unclosed string are placed.
  const char* open = p_++;
  while (true) {
    if (p_ >= end_) {
      Malformed(open, "a string is not closed before the end of the document");
      return false;
    }
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      return true;
    }
    if (c == '\\') {
      const char* escape = p_;
      if (p_ + 1 >= end_) {
        Malformed(open, "a string is not closed before the end of the document");
        return false;
      }
      const char e = p_[1];
      // The bytes that follow a backslash in a two-byte escape; kMeaning holds at the same index
      // what each stands for.
      static const std::string_view kSimple = "\"\\/bfnrt";
      if (kSimple.find(e) != std::string_view::npos) {
        if (out != nullptr) {
          static const std::string_view kMeaning = "\"\\/\b\f\n\r\t";
          *out += kMeaning[kSimple.find(e)];
        }
        p_ += 2;
        continue;
      }
      if (e != 'u') {
        Malformed(escape, "invalid escape " + Shown(std::string_view(escape, 2)) + " in a string");
        return false;
      }
      auto hexAt = [&](const char* q) {
        return end_ - q >= 6 && q[0] == '\\' && q[1] == 'u' && IsHex(q[2]) && IsHex(q[3]) &&
               IsHex(q[4]) && IsHex(q[5]);
      };
      if (!hexAt(p_)) {
        std::size_t n = 2;
        while (n < 6 && p_ + n < end_ && IsHex(p_[n])) ++n;
        Malformed(escape, "invalid escape " + Shown(std::string_view(escape, n + (p_ + n < end_))) +
                              " in a string (\\u takes four hexadecimal digits)");
        return false;
      }
      std::uint32_t cp = Hex4(p_ + 2);
      p_ += 6;
      // A low surrogate may only follow a high one, which consumes it below.
      if (cp >= 0xdc00 && cp <= 0xdfff) {
        Malformed(escape, "the escape " + Shown(std::string_view(escape, 6)) +
                              " is the second half of a surrogate pair without the first");
        return false;
      }
      if (cp >= 0xd800 && cp <= 0xdbff) {
        const std::uint32_t low = hexAt(p_) ? Hex4(p_ + 2) : 0;
        if (low < 0xdc00 || low > 0xdfff) {
          Malformed(escape, "the escape " + Shown(std::string_view(escape, 6)) +
                                " is the first half of a surrogate pair without the second");
          return false;
        }
        cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
        p_ += 6;
      }
      if (out != nullptr) AppendUtf8(*out, cp);
      continue;
    }
    if (c < 0x20) {
      // A raw line break is reported at the string's opening quote; other control bytes at
      // themselves.
      if (c == '\n' || c == '\r') {
        Malformed(open,
                  "a string is not closed before the end of its line (a line break in a string "
                  "is written \\n)");
      } else {
        Malformed(p_, "a control character (" + Hex2(c) + ") in a string must be escaped");
      }
      return false;
    }
    // ASCII takes one byte without a call; any other byte must start a complete valid UTF-8
    // sequence, copied whole into out for keys.
    const std::size_t len = c < 0x80 ? 1
                                     : Utf8Length(reinterpret_cast<const unsigned char*>(p_),
                                                  static_cast<std::size_t>(end_ - p_));
    if (len == 0) {
      Malformed(p_, "the byte " + Hex2(c) + " in a string is not UTF-8");
      return false;
    }
    if (out != nullptr) out->append(p_, len);
    p_ += len;
  }
}

bool Scanner::Open(bool object) {
  // The root container is level 1: with maxDepth 2, "[[[" fails at the third '['.
  if (frames_.size() >= maxDepth_) {
    Error(p_, "nesting deeper than the limit of " + std::to_string(maxDepth_) + " levels");
    return false;
  }
  // The bracket's offset is kept for Ended, which says where the unclosed container opened.
  frames_.push_back(Frame{object, static_cast<std::size_t>(p_ - text_), std::string(), 0});
  ++p_;
  state_ = object ? State::KeyOrClose : State::ValueOrClose;
  return true;
}

bool Scanner::ReadValue() {
  const char c = *p_;
  if (c == '{' || c == '[') return Open(c == '{');
  if (c == '"') {
    if (!ReadString(nullptr)) return false;
    AfterValue();
    return true;
  }
  // The whole run of token bytes is taken first, so "tru" is described as one token.
  if (IsTokenChar(c)) {
    const char* start = p_;
    while (p_ < end_ && IsTokenChar(*p_)) ++p_;
    // An empty description means true, false, null or a valid number.
    const std::string problem = DescribeBadScalar(start, p_);
    if (!problem.empty()) {
      Error(start, problem);
      return false;
    }
    AfterValue();
    return true;
  }
  Malformed(p_, "expected a value, found " + Found(p_, end_));
  return false;
}

void Scanner::Ended() {
  // With no frames, only whitespace was read, as any complete root value sets End.
  if (frames_.empty()) {
    Malformed(text_, "the document is empty");
    return;
  }
  // Just after the last character that is not whitespace.
  const char* at = end_;
  while (at > text_ && IsSpace(at[-1])) --at;
  // member is false so the path is that of the innermost open container itself.
  const Frame& open = frames_.back();
  Malformed(at,
            std::string("the document ends before the ") + (open.object ? "object" : "array") +
                " opened at " + LineColumn(open.open) + " is closed",
            false);
}

SyntaxError Scanner::Run() {
  p_ = text_;
  // Each pass skips whitespace and handles one token; every pass consumes bytes or sets an error,
  // so the scan is linear and ends.
  while (!error_.found) {
    SkipSpace();
    if (p_ >= end_) {
      // End of text in any state but End means the root value is incomplete or missing.
      if (state_ != State::End) Ended();
      break;
    }
    const char c = *p_;
    switch (state_) {
      case State::End:
        Malformed(p_, "content after the document: " + Found(p_, end_));
        break;
      case State::Value:
        // comma_ is set only on the pass right after a comma, so "[1,]" is caught at its comma
        // while "[]" closes in ValueOrClose.
        if ((c == '}' || c == ']') && comma_ != nullptr) {
          Malformed(comma_,
                    std::string("a comma is followed by '") + c + "' (JSON has no trailing commas)",
                    false);
          break;
        }
        ReadValue();
        break;
      case State::ValueOrClose:
        if (c == ']') {
          ++p_;
          frames_.pop_back();
          AfterValue();
        } else {
          ReadValue();
        }
        break;
      case State::KeyOrClose:
      case State::Key:
        // '}' closes only an object still empty (KeyOrClose); after a comma (Key) it is a trailing
        // comma, reported at the comma.
        if (c == '}' && state_ == State::KeyOrClose) {
          ++p_;
          frames_.pop_back();
          AfterValue();
        } else if (c == '}' && comma_ != nullptr) {
          Malformed(comma_, "a comma is followed by '}' (JSON has no trailing commas)", false);
        } else if (c != '"') {
          Malformed(p_, "expected a field name in double quotes, found " + Found(p_, end_), false);
        } else {
          std::string key;
          if (ReadString(&key)) {
            // The key becomes the current member's name, for paths and for messages about its
            // colon or value.
            frames_.back().key = std::move(key);
            state_ = State::Colon;
          }
        }
        break;
      case State::Colon:
        if (c == ':') {
          ++p_;
          comma_ = nullptr;
          state_ = State::Value;
        } else {
          Malformed(
              p_, "expected ':' after " + Shown(frames_.back().key) + ", found " + Found(p_, end_));
        }
        break;
      case State::CommaOrClose: {
        Frame& frame = frames_.back();
        const char close = frame.object ? '}' : ']';
        if (c == ',') {
          // continue skips the reset at the end of the pass, so the next token still sees this
          // comma.
          comma_ = p_++;
          if (frame.object) {
            state_ = State::Key;
          } else {
            // Items are counted at the comma, so the next item's path carries its index.
            ++frame.index;
            state_ = State::Value;
          }
          continue;  // comma_ stays for the next token
        }
        if (c == close) {
          ++p_;
          frames_.pop_back();
          AfterValue();
          break;
        }
        std::string message = std::string("expected ',' or '") + close + "' after ";
        message += frame.object ? "the value of " + Shown(frame.key)
                                : "item " + std::to_string(frame.index);
        message += ", found " + Found(p_, end_);
        // A byte that could start a value hints that a comma was left out, as in [1 2].
        if (c == '"' || c == '{' || c == '[' || IsTokenChar(c)) message += " (a comma missing?)";
        Malformed(p_, message);
        break;
      }
    }
    // Cleared after every token but a comma.
    comma_ = nullptr;
  }
  return error_;
}

}  // namespace

// Reads its own token run from p, so end may lie past the token; an empty token gives "".
std::string DescribeBadScalar(const char* p, const char* end) {
  const char* stop = p;
  while (stop < end && IsTokenChar(*stop)) ++stop;
  const std::string_view token(p, static_cast<std::size_t>(stop - p));
  if (token.empty()) return std::string();
  if (token == "true" || token == "false" || token == "null") return std::string();
  const std::string shown = Shown(token);
  // Tested before the number branch, as "-Infinity" starts with '-'.
  if (token == "NaN" || token == "Infinity" || token == "-Infinity") {
    return kMalformed + shown + " is not a JSON value; a float or double writes it as the string " +
           shown;
  }
  const char first = token[0];
  if (IsDigit(first) || first == '-' || first == '+' || first == '.') {
    if (IsJsonNumber(token)) return std::string();
    std::string message = kMalformed + shown + " is not a JSON number";
    // The sign is skipped so that "-012" gets the leading-zero hint as "012" does; "0x1" gets
    // none, its second byte not being a digit.
    const std::size_t digits = first == '-' ? 1 : 0;
    if (first == '+') {
      message += " (a number has no '+' sign)";
    } else if (token.size() > digits + 1 && token[digits] == '0' && IsDigit(token[digits + 1])) {
      message += " (a number has no leading zeros)";
    }
    return message;
  }
  std::string message = kMalformed + shown + " is not a JSON value";
  // The three literals are the candidates: a close one, such as true for "tru", is named; else the
  // message hints at double quotes.
  Pyrm::NameMatcher matcher(token, 1, 2);
  for (const char* literal : {"true", "false", "null"}) matcher.Offer(literal);
  const std::vector<std::string> best = matcher.Best();
  if (!best.empty()) {
    message += "; did you mean " + best[0] + "?";
  } else {
    message += " (a string is written in double quotes)";
  }
  return message;
}

SyntaxError FindSyntaxError(const char* text, std::size_t length, std::size_t maxDepth) {
  // A new Scanner per call: nothing is kept between scans.
  return Scanner(text, length, maxDepth).Run();
}

}  // namespace detail
}  // namespace Json
}  // namespace Kel
