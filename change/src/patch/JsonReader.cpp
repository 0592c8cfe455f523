// The reader of JSON text used for patch documents (see JsonReader.h).
#include "JsonReader.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Kel {
namespace Change {
namespace detail {

namespace {

// The end of the run of characters of `text` from `from` that stand for
// themselves in a JSON string (not '"', '\\' or a control character;
// with `ascii`, not a byte of a multi-byte character either). Sixteen or
// eight bytes at a time.
std::size_t PlainRunEnd(std::string_view text, std::size_t from, bool ascii) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  // The high bit of each byte of `v` below n (n <= 0x80); none is missed,
  // and only a byte after one that is rightly flagged can be wrongly.
  auto below = [](std::uint64_t v, std::uint64_t n) { return (v - kOnes * n) & ~v & kHigh; };
  std::size_t end = from;
#if defined(__SSE2__)
  // Sixteen bytes at a time where the instructions are at hand (every
  // x86-64 processor).
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lastControl = _mm_set1_epi8(0x1f);
  while (end + 16 <= text.size()) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + end));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, lastControl), v);
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control);
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop)) |
                          (ascii ? static_cast<unsigned>(_mm_movemask_epi8(v)) : 0u);
    if (mask != 0) return end + static_cast<std::size_t>(__builtin_ctz(mask));
    end += 16;
  }
#endif
  while (end + 8 <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + end, 8);
    const std::uint64_t stop = below(word, 0x20) | below(word ^ (kOnes * '"'), 1) |
                               below(word ^ (kOnes * '\\'), 1) | (ascii ? word & kHigh : 0);
    // The lowest flagged byte is the first that stops the run (bytes
    // are loaded little-end first).
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (stop != 0) return end + static_cast<std::size_t>(__builtin_ctzll(stop)) / 8;
#else
    if (stop != 0) break;
#endif
    end += 8;
  }
  for (; end < text.size(); ++end) {
    const auto c = static_cast<unsigned char>(text[end]);
    if (c == '"' || c == '\\' || c < 0x20 || (ascii && c >= 0x80)) break;
  }
  return end;
}

}  // namespace

void Reader::ExpectFailed(const char* what) const { Error(std::string("expected ") + what); }

// A string, unescaped.
std::string Reader::String() {
  Expect('"', "a string");
  std::string out;
  for (;;) {
    const std::size_t run = PlainRun();
    out.append(text_.data() + pos_, run - pos_);
    pos_ = run;
    if (pos_ >= text_.size()) Error("unterminated string");
    if (static_cast<unsigned char>(text_[pos_]) >= 0x80) {
      const std::size_t from = pos_;
      Utf8();
      out.append(text_.data() + from, pos_ - from);
      continue;
    }
    const char c = text_[pos_++];
    if (c == '"') return out;
    if (static_cast<unsigned char>(c) < 0x20) Error("control character in a string");
    if (pos_ >= text_.size()) Error("unterminated string");
    const char e = text_[pos_++];
    switch (e) {
      case '"':
      case '\\':
      case '/':
        out += e;
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        unsigned code = Hex4();
        if (code >= 0xd800 && code < 0xdc00) {
          if (text_.substr(pos_, 2) != "\\u") Error("lone surrogate in a string");
          pos_ += 2;
          const unsigned low = Hex4();
          if (low < 0xdc00 || low >= 0xe000) Error("lone surrogate in a string");
          code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
        } else if (code >= 0xdc00 && code < 0xe000) {
          Error("lone surrogate in a string");
        }
        AppendUtf8(out, code);
        break;
      }
      default:
        Error("bad escape in a string");
    }
  }
}
std::string_view Reader::StringRef(std::string& storage) {
  Expect('"', "a string");
  const std::size_t start = pos_;
  std::size_t run = PlainRun();
  while (run < text_.size() && static_cast<unsigned char>(text_[run]) >= 0x80) {
    pos_ = run;
    Utf8();
    run = PlainRun();
  }
  if (run < text_.size() && text_[run] == '"') {
    pos_ = run + 1;
    return text_.substr(start, run - start);
  }
  pos_ = start - 1;
  storage = String();
  return storage;
}

// Skips one value and returns its text.
std::string_view Reader::Value() {
  Space();
  const std::size_t start = pos_;
  // A string or a scalar, the common values, without the stack of closers.
  if (pos_ < text_.size() && text_[pos_] == '"') {
    SkipString();
    return text_.substr(start, pos_ - start);
  }
  if (pos_ < text_.size() && text_[pos_] != '{' && text_[pos_] != '[') {
    Scalar();
    return text_.substr(start, pos_ - start);
  }
  std::string nest;  // the closers of the open objects and arrays
  for (;;) {
    // A value starts here.
    const char c = Peek();
    if (c == '{' || c == '[') {
      ++pos_;
      if (nest.size() >= maxDepth_) Error("nested too deeply");
      const char close = c == '{' ? '}' : ']';
      if (!Take(close)) {
        nest += close;
        if (close == '}') Key();
        continue;
      }
    } else if (c == '"') {
      SkipString();
    } else {
      Scalar();
    }
    // A value ended here: close what ends with it.
    for (;;) {
      if (nest.empty()) return text_.substr(start, pos_ - start);
      if (Take(',')) {
        if (nest.back() == '}') Key();
        break;
      }
      if (!Take(nest.back())) Error(nest.back() == '}' ? "expected , or }" : "expected , or ]");
      nest.pop_back();
    }
  }
}

void Reader::Error(std::string message) const { throw ReadError{std::move(message), pos_}; }
// Stops at every byte of a multi-byte character too, which Utf8() checks.
std::size_t Reader::PlainRun() const noexcept { return PlainRunEnd(text_, pos_, true); }
// One multi-byte character, checked as the codec checks the text: the
// shortest form, no surrogates, nothing above U+10FFFF.
void Reader::Utf8() {
  const auto* s = reinterpret_cast<const unsigned char*>(text_.data()) + pos_;
  const std::size_t left = text_.size() - pos_;
  const unsigned c = s[0];
  const std::size_t length = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
  bool valid = length != 0 && length <= left;
  for (std::size_t k = 1; valid && k < length; ++k) valid = (s[k] & 0xc0) == 0x80;
  if (valid) {
    unsigned code = c & (0x7fu >> length);
    for (std::size_t k = 1; k < length; ++k) code = code << 6 | (s[k] & 0x3fu);
    static constexpr unsigned kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = code >= kSmallest[length] && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
  }
  if (!valid) Error("invalid UTF-8 in a string");
  pos_ += length;
}
void Reader::Key() {
  SkipString();
  Expect(':', ":");
}
// A string, checked as String() checks it, without building it.
void Reader::SkipString() {
  Expect('"', "a string");
  for (;;) {
    pos_ = PlainRun();
    if (pos_ >= text_.size()) Error("unterminated string");
    if (static_cast<unsigned char>(text_[pos_]) >= 0x80) {
      Utf8();
      continue;
    }
    const char c = text_[pos_++];
    if (c == '"') return;
    if (static_cast<unsigned char>(c) < 0x20) Error("control character in a string");
    if (pos_ >= text_.size()) Error("unterminated string");
    const char e = text_[pos_++];
    if (e == 'u') {
      Hex4();
    } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' &&
               e != 't') {
      Error("bad escape in a string");
    }
  }
}
void Reader::Scalar() {
  const std::size_t start = pos_;
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    const bool word = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      c == '-' || c == '+' || c == '.';
    if (!word) break;
    ++pos_;
  }
  const std::string_view token = text_.substr(start, pos_ - start);
  if (token == "true" || token == "false" || token == "null") return;
  if (!token.empty() && (token[0] == '-' || (token[0] >= '0' && token[0] <= '9'))) return;
  pos_ = start;
  Error("expected a value");
}
unsigned Reader::Hex4() {
  if (pos_ + 4 > text_.size()) Error("bad \\u escape in a string");
  unsigned code = 0;
  for (int i = 0; i < 4; ++i) {
    const char h = text_[pos_++];
    code <<= 4;
    if (h >= '0' && h <= '9') {
      code |= static_cast<unsigned>(h - '0');
    } else if (h >= 'a' && h <= 'f') {
      code |= static_cast<unsigned>(h - 'a' + 10);
    } else if (h >= 'A' && h <= 'F') {
      code |= static_cast<unsigned>(h - 'A' + 10);
    } else {
      Error("bad \\u escape in a string");
    }
  }
  return code;
}
void Reader::AppendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xc0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xe0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  }
}

}  // namespace detail
}  // namespace Change
}  // namespace Kel
