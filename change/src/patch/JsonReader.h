// A small reader of JSON text: the structure of a patch document, its
// strings (checked as valid UTF-8, as the codec checks them), and the
// extent of each value (whose content the codec reads and checks when the
// value is decoded). Iterative, so nesting costs no stack.
//
// Why not the codec's parser: read with it instead (simdjson On-Demand as
// the codec builds it, every value walked as its lenient decoder skips one,
// so that the same documents are refused), a patch of 16 operations took
// 7% more instructions, one of 10,000 small operations 1% more, and one
// operation holding a 0.5 MB value 45% more; reading is a fifth to a third
// of applying a patch (bench_patch), and that parser wants a padded copy of
// the document. The codec reads every value when it is decoded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Kel {
namespace Change {
namespace detail {

// What the reader throws: what is wrong and the byte offset where.
struct ReadError {
  std::string message;
  std::size_t position;
};

class Reader {
 public:
  // `maxDepth` bounds the nesting of a value read by Value().
  Reader(std::string_view text, std::size_t maxDepth) : text_(text), maxDepth_(maxDepth) {}

  // Whether only white space is left.
  bool AtEnd() {
    Space();
    return pos_ == text_.size();
  }
  // Whether the next character is `c` (consumed then).
  bool Take(char c) {
    Space();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // The next character after white space, '\0' at the end.
  char Peek() {
    Space();
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }
  // The offset of the next character after white space.
  std::size_t Position() {
    Space();
    return pos_;
  }
  // Consumes `c` or throws ReadError ("expected <what>").
  void Expect(char c, const char* what) {
    if (!Take(c)) ExpectFailed(what);
  }
  // A string, unescaped.
  std::string String();
  // The same as a view: of the text when the string has no escapes (no
  // copy), else of `storage`, which receives it unescaped.
  std::string_view StringRef(std::string& storage);
  // Skips one value and returns its text.
  std::string_view Value();

 private:
  [[noreturn]] void Error(std::string message) const;
  [[noreturn]] void ExpectFailed(const char* what) const;
  void Space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }
  std::size_t PlainRun() const noexcept;
  void Utf8();
  void Key();
  void SkipString();
  void Scalar();
  unsigned Hex4();
  static void AppendUtf8(std::string& out, unsigned code);

  std::string_view text_;
  std::size_t maxDepth_;
  std::size_t pos_ = 0;
};

}  // namespace detail
}  // namespace Change
}  // namespace Kel
