// Equality of values with a NaN equal to a NaN (see Values.h).
#include <cstddef>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "Values.h"

namespace Kel {
namespace Change {
namespace detail {

namespace {

using Pyrm::Any;
using Pyrm::DataObject;
using Pyrm::FieldInfo;

using Pairs = std::vector<std::pair<const Any*, const Any*>>;

// The value fields of two objects of one class, equal; the held values
// are left in `pending`.
bool SameFields(const DataObject* a, const DataObject* b, Pairs& pending) {
  // Walks every field GetAllField lists. It returns false at the first value field that differs.
  const Pyrm::DataObjectType* type = a->_GetDataType();
  for (std::size_t i = 0, n = type->GetAllFieldCount(); i < n; ++i) {
    const FieldInfo& field = type->GetAllField(i);
    if (Pyrm::IsArrayKind(field.kind) || Pyrm::IsReferenceKind(field.kind)) {
      // Held values are queued rather than compared by recursion, so the depth of the graph uses
      // the vector, not the call stack.
      pending.emplace_back(HeldOf(field, a), HeldOf(field, b));
      continue;
    }
    const bool same = Pyrm::VisitField(field, a, [&](const FieldInfo&, const auto& x) -> bool {
      using M = std::decay_t<decltype(x)>;
      if constexpr (std::is_same<M, Pyrm::ConstEnumField>::value) {
        const Pyrm::ConstEnumField y(field, b);
        return x.IsSet() == y.IsSet() && x.Get() == y.Get();
      } else if constexpr (std::is_same<M, Pyrm::ConstHeldField>::value) {
        // Array and reference fields were skipped above. This branch only keeps the visitor total.
        return true;  // not a value field
      } else {
        const M& y = field.template Value<M>(b);
        // Optionals: when the set states differ, the fields are unequal; two unset values are
        // equal; two set values are compared with SameOrNaN.
        if constexpr (IsOptional<M>::value) {
          if (x.IsSet() != y.IsSet()) return false;
          return !x.IsSet() || SameOrNaN(*x, *y);
        } else {
          return SameOrNaN(x, y);
        }
      }
    });
    if (!same) return false;
  }
  return true;
}

// The caller has checked that the type is the built-in double or float, so both values are
// Boxed<T>.
template <class T>
bool BoxedOrNaN(const Any* a, const Any* b) {
  return SameOrNaN(static_cast<const Pyrm::Boxed<T>*>(a)->value,
                   static_cast<const Pyrm::Boxed<T>*>(b)->value);
}

}  // namespace

// Checks a work list of pairs, last pushed first, and returns false at the first pair that
// differs. Data objects and data arrays push their children instead of recursing.
bool EqualOrNaN(const Any* a, const Any* b) {
  Pairs pending{{a, b}};
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    // The same pointer, including two nulls, is equal without a look inside.
    if (x == y) continue;
    if (x == nullptr || y == nullptr) {
      // Null equals an empty collection, e.g. an unset array against a zero-length one. Null
      // against anything else differs.
      if (IsEmptyCollection(x != nullptr ? x : y)) continue;
      return false;
    }
    // One class, one descriptor.
    if (typeid(*x) != typeid(*y)) return false;
    const Pyrm::Type* type = x->_GetType();
    // A value without a type descriptor is treated as AnyValue, so it falls through to the later
    // branches.
    const Pyrm::TypeKind kind = type != nullptr ? type->GetKind() : Pyrm::TypeKind::AnyValue;
    // Managed-object references are excluded from the field walk and end in the final _IsEqual
    // branch.
    if (kind == Pyrm::TypeKind::DataObject && type != &Pyrm::Builtin::kMoRef) {
      if (!SameFields(static_cast<const DataObject*>(x), static_cast<const DataObject*>(y),
                      pending)) {
        return false;
      }
    } else if (const auto* items = dynamic_cast<const Pyrm::DataArrayBase*>(x)) {
      const auto* others = static_cast<const Pyrm::DataArrayBase*>(y);
      // Arrays of different lengths differ. Otherwise their items are queued pairwise, by index.
      if (items->GetLength() != others->GetLength()) return false;
      for (std::size_t i = 0; i < items->GetLength(); ++i) {
        pending.emplace_back(items->GetAnyAt(i), others->GetAnyAt(i));
      }
    } else if (kind == Pyrm::TypeKind::Array) {
      // Both arrays are of one type: their elements are reached alike.
      const void* otherElements = nullptr;
      // Captures the address of y's element container. Since x and y are of one type, the second
      // call gets the same V and can cast it back.
      WithElements(y, ItemTypeOf(y), [&](const auto& elements) { otherElements = &elements; });
      bool same = true;
      const bool plain = WithElements(x, ItemTypeOf(x), [&](const auto& elements) {
        using V = std::decay_t<decltype(elements)>;
        const V& others = *static_cast<const V*>(otherElements);
        same = elements.size() == others.size();
        for (std::size_t i = 0; same && i < elements.size(); ++i) {
          same = SameOrNaN(elements[i], others[i]);
        }
      });
      // WithElements returning false means the item type is not plain, so the arrays are compared
      // strictly by _IsEqual.
      if (!plain) same = x->_IsEqual(const_cast<Any*>(y), false);
      if (!same) return false;
    } else if (type == &Pyrm::Builtin::kDouble) {
      if (!BoxedOrNaN<double>(x, y)) return false;
    } else if (type == &Pyrm::Builtin::kFloat) {
      if (!BoxedOrNaN<float>(x, y)) return false;
    } else if (!x->_IsEqual(const_cast<Any*>(y), false)) {
      return false;
    }
  }
  // The work list emptied with no difference found.
  return true;
}

}  // namespace detail
}  // namespace Change
}  // namespace Kel
