// The operations of a patch document, read whole before anything changes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Kel {
namespace Change {
namespace Detail {

enum class OpKind { Add, Remove, Replace, Move, Copy, Test };

struct Operation {
  OpKind kind = OpKind::Add;
  std::string name;
  std::string path;
  std::string from;
  std::string_view value;  // raw JSON text, in the document's buffer
  bool hasPath = false;
  bool hasFrom = false;
  bool hasValue = false;
};

// The operations of the RFC 6902 document `text`, each with the members
// its kind needs (unknown members are skipped); values are kept as their
// text, checked for well-formedness and for nesting deeper than
// `maxDepth`. Throws PatchError (about the document, or about the
// operation that is malformed) and std::bad_alloc.
std::vector<Operation> ReadOperations(std::string_view text, std::size_t maxDepth);

}  // namespace Detail
}  // namespace Change
}  // namespace Kel
