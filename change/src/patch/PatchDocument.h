// The operations of a patch document, read whole before anything changes.
#pragma once

#include <cstddef>
#include <forward_list>
#include <string>
#include <string_view>
#include <vector>

namespace Kel {
namespace Change {
namespace detail {

enum class OpKind { Add, Remove, Replace, Move, Copy, Test };

// The strings of an operation are views of the document's text, or of the
// document's own storage when they were escaped there.
struct Operation {
  OpKind kind = OpKind::Add;
  std::string_view name;
  std::string_view path;  // the JSON Pointer as written (RFC 6901 escapes kept)
  std::string_view from;
  std::string_view value;  // raw JSON text, in the document's buffer
  std::size_t start = 0;   // the offset of the operation's '{' in the document
  bool hasPath = false;
  bool hasFrom = false;
  bool hasValue = false;
};

struct Document {
  std::vector<Operation> ops;
  std::forward_list<std::string> texts;  // strings that were unescaped (stay put)
};

// The operations of the RFC 6902 document `text`, each with the members
// its kind needs (unknown members are skipped, "op", "path", "from" or
// "value" given twice is refused); values are kept as their text, checked
// for well-formedness (strings as valid UTF-8) and for nesting deeper than
// `maxDepth`. The document's strings are views of `text`, which must
// outlive the result. Throws PatchError (about the document, or about the
// operation that is malformed) and std::bad_alloc.
Document ReadOperations(std::string_view text, std::size_t maxDepth);

// The 1-based line and column (in bytes) of byte `offset` of `text`.
void LineColumn(std::string_view text, std::size_t offset, std::size_t* line, std::size_t* column);

}  // namespace detail
}  // namespace Change
}  // namespace Kel
