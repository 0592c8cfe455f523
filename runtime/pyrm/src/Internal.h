// Helpers shared by the runtime's own classes.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <type_traits>

#include "pyrm/Compare.h"
#include "pyrm/PropertyDiffSet.h"
#include "pyrm/Type.h"
#include "strob/Exception.h"
#include "strob/Stack.h"

namespace Pyrm {
namespace internal {

// T's descriptor as a data-object descriptor, cached in T's cell.
template <class T>
DataObjectType* CachedDataType() {
  std::atomic<DataObjectType*>& cell = GetTypeHelper<T, DataObjectType>();
  DataObjectType* type = cell.load(std::memory_order_relaxed);
  if (type == nullptr) {
    Type* found = GetType<T>();
    if (found != nullptr) {
      type = dynamic_cast<DataObjectType*>(found);
      if (type == nullptr)
        Strob::ThrowTypeMismatchException(typeid(DataObjectType), typeid(*found));
    }
    cell.store(type, std::memory_order_relaxed);
  }
  return type;
}

bool IsEmptyCollection(const Any* value);

// The flags of an optional array field.
constexpr unsigned int kOptionalArray = kFlagArray | kFlagOptional;

// AreEqualAnysInt and DiffAnyPropertiesInt, inline for the runtime's own
// callers (the common cases cost no call).
inline bool EqualHeld(Any* a, Any* b, unsigned int flags, bool flag) {
  if (a != nullptr && b != nullptr) {
    if ((flags & kOptionalArray) == kOptionalArray && MatchesAnything(true, flags, flag) &&
        IsEmptyCollection(b)) {
      return true;
    }
    return a->_IsEqual(b, flag);
  }
  if (b == nullptr) {
    return a == nullptr || MatchesAnything(true, flags, flag) || IsEmptyCollection(a);
  }
  return IsEmptyCollection(b);
}

inline void DiffHeld(Any* a, Any* b, const std::string& path, PropertyDiffSet& diffs) {
  if (a != nullptr && b != nullptr && typeid(*a) == typeid(*b)) {
    Strob::CheckStack();
    a->_DiffProperties(b, path, diffs);
    return;
  }
  Any* present = a != nullptr ? a : b;
  if (present == nullptr) return;
  if (a != nullptr && b != nullptr) {
    diffs.Add(path);  // values of different classes
  } else if (!IsEmptyCollection(present)) {
    diffs.Add(path);
  }
}

// One step of a difference walk into `a` and `b`, the values held under
// `name` (a field's name, ".device", or an item's index) below `prefix`. The
// items of a data array at the first kDiffComparedLevels levels of a walk are
// tested for equality first (PropertyDiffSet.h); a field's value is walked
// without that.
template <class Name>
inline void DiffStep(Any* a, Any* b, const std::string& prefix, Name name, unsigned int flags,
                     PropertyDiffSet& diffs) {
  if (a == nullptr && b == nullptr) return;
  if constexpr (std::is_same<Name, std::size_t>::value) {
    if (diffs.WalkDepth() < kDiffComparedLevels && EqualHeld(a, b, flags, false)) return;
  }
  const PropertyDiffSet::Step step(diffs, prefix, name);
  DiffHeld(a, b, step.Path(), diffs);
}

// The descriptors the runtime itself contributes.
const TypeModule& BuiltinModule();

}  // namespace internal
}  // namespace Pyrm
