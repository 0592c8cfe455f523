// The codec's exceptions: DecodeError, and the copies of EncodeError
// (whose constructor is beside the encoder).
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kel/json/Json.h"

namespace Kel {
namespace Json {

namespace {

// "line:column: message (at .path)"; the path part is left out at the root,
// the place when there is none (line 0: an error of a tree, DecodeTree).
std::string DecodeWhat(const std::string& message, const std::string& path, std::size_t line,
                       std::size_t column) {
  std::string what;
  if (line != 0) {
    what = std::to_string(line);
    what += ':';
    what += std::to_string(column);
    what += ": ";
  }
  what += message;
  if (!path.empty()) {
    what += " (at ";
    what += path;
    what += ')';
  }
  return what;
}

}  // namespace

std::string ShownText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    unsigned code = c;
    if (c == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) code = next;  // U+0080..U+009F
    }
    if (code >= 0x20 && code != 0x7f && !(code >= 0x80 && code <= 0x9f && c == 0xc2)) {
      shown += static_cast<char>(c);
      continue;
    }
    switch (code) {
      case '\b':
        shown += "\\b";
        break;
      case '\f':
        shown += "\\f";
        break;
      case '\n':
        shown += "\\n";
        break;
      case '\r':
        shown += "\\r";
        break;
      case '\t':
        shown += "\\t";
        break;
      default: {
        static const char kHex[] = "0123456789abcdef";
        shown += "\\u00";
        shown += kHex[code >> 4];
        shown += kHex[code & 0xf];
      }
    }
    if (code >= 0x80) ++i;  // both bytes of a C1 control
  }
  return shown;
}

DecodeError::DecodeError(std::string message, std::string path, std::size_t line,
                         std::size_t column)
    : DecodeError(std::vector<Error>{Error{std::move(message), std::move(path), line, column}}) {}

namespace {

// Makes `errors` what a DecodeError holds (at least one) and returns its
// what(), where the document's text is shown as ShownText shows it (the
// parts keep it as it is).
std::string Prepared(std::vector<DecodeError::Error>& errors) {
  if (errors.empty()) errors.push_back(DecodeError::Error{"decode failed", std::string(), 1, 1});
  const DecodeError::Error& first = errors.front();
  std::string what =
      DecodeWhat(ShownText(first.message), ShownText(first.path), first.line, first.column);
  if (errors.size() > 1) {
    what += " (and " + std::to_string(errors.size() - 1) +
            (errors.size() == 2 ? " more error)" : " more errors)");
  }
  return what;
}

}  // namespace

DecodeError::DecodeError(std::vector<Error> errors)
    : Strob::Exception(Prepared(errors)),
      message_(errors.front().message),
      path_(errors.front().path),
      line_(errors.front().line),
      column_(errors.front().column),
      errors_(std::move(errors)) {}
DecodeError::~DecodeError() = default;
Strob::Throwable* DecodeError::Clone() const { return new DecodeError(*this); }
void DecodeError::Rethrow() const { throw DecodeError(*this); }

EncodeError::~EncodeError() = default;
Strob::Throwable* EncodeError::Clone() const { return new EncodeError(*this); }
void EncodeError::Rethrow() const { throw EncodeError(*this); }

}  // namespace Json
}  // namespace Kel
