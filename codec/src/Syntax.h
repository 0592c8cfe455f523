// What is wrong with text that is not JSON, in plain words, for the
// decoder's errors. Used only once a decode has failed: the fast parser
// says that the text is malformed, this scanner says where and why.
#pragma once

#include <cstddef>
#include <string>

namespace Kel {
namespace Json {
namespace detail {

struct SyntaxError {
  bool found = false;
  std::size_t offset = 0;  // where, in bytes from the start of the text
  std::string message;     // "malformed JSON: ..." (or the nesting limit's)
  std::string path;        // ".hardware.device[3]"; "" at the root
};

// The first place at which `text` stops being one JSON value, as the
// decoder reads it: RFC 8259 with UTF-8 checked in strings, nesting deeper
// than `maxDepth` counted as an error too. A document cut short is
// described by the innermost object or array left open (the error's path
// is that container's, its offset just after the last character that is
// not whitespace). Linear in the length of the text, with no recursion;
// `found` is false for well-formed text.
SyntaxError FindSyntaxError(const char* text, std::size_t length, std::size_t maxDepth);

// When the scalar token at `p` (a literal or a number, up to `end`) is not
// one, says why ("\"tru\" is not a JSON value; did you mean true?");
// else "".
std::string DescribeBadScalar(const char* p, const char* end);

}  // namespace detail
}  // namespace Json
}  // namespace Kel
