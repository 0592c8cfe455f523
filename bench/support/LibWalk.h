// Generic walks over the library's graphs through the type descriptors, for
// the benchmarks' setup and checks: leaves (the same as the baseline's, see
// Leaf.h), sparse templates, and the heap blocks a clone must allocate.
#pragma once

#include <cstddef>
#include <string>

#include "Leaf.h"
#include "pyrm/Any.h"

namespace Bench {
namespace Lib {

// Every leaf under `value`, in field declaration order (inherited fields
// first), with paths starting at `prefix`.
void WalkLeaves(Pyrm::Any* value, const std::string& prefix, LeafSink& sink);

// Makes `value` a sparse template: every optional value unset, every
// optional reference or array dropped unless `keep` names it.
void Sparsify(Pyrm::Any* value, const KeepList& keep);

// The heap blocks a deep copy of a graph needs, by cause.
struct CloneBlocks {
  std::size_t objects = 0;          // data objects and boxed values
  std::size_t moRefs = 0;           // managed-object references (a value in the baseline)
  std::size_t arrays = 0;           // array objects
  std::size_t arrayBuffers = 0;     // element buffers of non-empty arrays
  std::size_t longStrings = 0;      // strings longer than the inline buffer
  std::size_t optionalStrings = 0;  // the separate block of each set optional string
  std::size_t binaryBuffers = 0;    // non-empty binary values

  std::size_t Total() const noexcept {
    return objects + moRefs + arrays + arrayBuffers + longStrings + optionalStrings + binaryBuffers;
  }
};

CloneBlocks CountCloneBlocks(Pyrm::Any* value);

}  // namespace Lib
}  // namespace Bench
