// Comparison, differences and size of nested values, as data objects hand
// their reference and array fields to the runtime.
#pragma once

#include <string>
#include <vector>

#include "pyrm/Any.h"
#include "pyrm/Export.h"
#include "pyrm/Values.h"

namespace Pyrm {

// Whether two values held by a reference or array field are equal; `a` is
// this object's value, `b` the other's (the template's, when `flag` is set).
// - Both null: equal. A null array and an empty one hold the same data:
//   equal either way round.
// - `b` null, `a` not: equal only when `flag` is set and `flags` has the
//   optional bit (an unset optional field of a template matches anything).
// - `a` null, `b` not: not equal.
// - Both set: a->_IsEqual(b, flag). Values of different classes are not
//   equal; data objects of one class compare field by field with the same
//   flag; arrays item by item; managed-object references and boxed plain
//   values by value.
// Raises Strob::StackExhaustedException when nested too deeply for the stack.
PYRM_API bool AreEqualAnysInt(Any* a, Any* b, unsigned int flags, bool flag);

// Records in `diffs` where two values held by a field differ, under `path`.
// - Both null, or null against an empty array: nothing.
// - One null, or values of different classes: `path` itself.
// - Both set and of one class: a->_DiffProperties(b, path, diffs): data
//   objects report their differing fields below `path`; data arrays report
//   `path` when their lengths differ and per-item paths ("path[3].key")
//   otherwise; plain arrays, managed-object references and boxed values
//   report `path` once when they differ.
// Raises Strob::StackExhaustedException when nested too deeply for the stack.
PYRM_API void DiffAnyPropertiesInt(Any* a, Any* b, const std::string& path, unsigned int flags,
                                   PropertyDiffSet& diffs);

// The accounted heap size of a vector's contents: its element buffer
// (capacity x element size) and the character block of every element.
template <class T>
unsigned long GetExtraSize(const std::vector<T>& elements, SizeFn fn);

template <>
PYRM_API unsigned long GetExtraSize<std::string>(const std::vector<std::string>& elements,
                                                 SizeFn fn);
template <>
PYRM_API unsigned long GetExtraSize<TypeName>(const std::vector<TypeName>& elements, SizeFn fn);
template <>
PYRM_API unsigned long GetExtraSize<PropertyPath>(const std::vector<PropertyPath>& elements,
                                                  SizeFn fn);
template <>
PYRM_API unsigned long GetExtraSize<Uri>(const std::vector<Uri>& elements, SizeFn fn);

}  // namespace Pyrm
