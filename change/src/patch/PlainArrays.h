// Plain arrays (of numbers, strings, enumerations) reached by their
// element type, and equality of plain values as "test" sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "OperationFailure.h"
#include "UndoLog.h"
#include "Values.h"
#include "pyrm/Array.h"
#include "pyrm/Builtins.h"
#include "pyrm/Type.h"
#include "strob/Optional.h"

namespace Kel {
namespace Change {
namespace detail {

// Calls f with a null P* for the element type P of plain arrays of
// `itemType` (see WithPlainType); Failure for element types that cannot be
// changed.
template <class F>
void WithPlain(const Pyrm::Type* itemType, F&& f) {
  if (!WithPlainType(itemType, f)) {
    Fail(std::string("arrays of ") + itemType->GetName() + " cannot be changed");
  }
}

// Arrays of enumerations are reached as arrays of their 32-bit values, as
// the runtime reaches enumeration fields.
template <class P>
std::vector<P>& Elements(Pyrm::Any* array) {
  return static_cast<Pyrm::Array<P>*>(array)->GetElements();
}

template <class P>
void SwapElements(Pyrm::Any* a, Pyrm::Any* b) noexcept {
  Elements<P>(a).swap(Elements<P>(b));
}

// Takes back the change of one item of a plain array (see Undo::kPlain*).
// Nothing allocates: an item goes back into capacity the array kept when
// it was removed, and the element types move without throwing.
template <class P>
void UndoPlainItem(Undo::Kind kind, Pyrm::Any* array, Pyrm::Any* one, std::size_t index) noexcept {
  static_assert(std::is_nothrow_move_constructible_v<P> && std::is_nothrow_move_assignable_v<P>);
  std::vector<P>& elements = Elements<P>(array);
  const auto at = elements.begin() + static_cast<std::ptrdiff_t>(index);
  switch (kind) {
    case Undo::kPlainInserted:
      elements.erase(at);
      return;
    case Undo::kPlainRemoved:
      elements.insert(at, std::move(Elements<P>(one)[0]));
      return;
    default: {
      using std::swap;
      swap(*at, Elements<P>(one)[0]);
      return;
    }
  }
}

}  // namespace detail
}  // namespace Change
}  // namespace Kel
