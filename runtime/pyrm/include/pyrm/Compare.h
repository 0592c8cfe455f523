// Comparison, differences and size of nested values, as data objects hand
// their reference and array fields to the runtime.
#pragma once

#include <string>
#include <vector>

#include "pyrm/Any.h"
#include "pyrm/Export.h"
#include "pyrm/Type.h"
#include "pyrm/Values.h"

namespace Pyrm {

// The partial-match rule for the template's value of a reference or array
// field with property flags `flags`: under the partial flag, an optional
// field whose template value holds no data (null, or an array with no items:
// a null array and an empty one hold the same data) matches whatever the
// compared object holds. Required fields are never relaxed. The one place of
// the rule: AreEqualAnysInt and the generated classes' inline comparison of
// arrays both ask it.
constexpr bool MatchesAnything(bool templateHoldsNoData, unsigned int flags, bool flag) noexcept {
  return flag && (flags & kFlagOptional) != 0 && templateHoldsNoData;
}

// Whether two values held by a reference or array field are equal; `a` is
// this object's value, `b` the other's (the template's, when `flag` is set).
// - Both null: equal. A null array and an empty one hold the same data:
//   equal either way round.
// - With `flag`, a template value that holds no data matches anything when
//   the field is optional (MatchesAnything; arrays are told by kFlagArray).
// - `b` null (or an empty array), `a` not: otherwise equal only when `a` is
//   an empty array.
// - `a` null, `b` not: equal only when `b` is an empty array.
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
// A path is built only for a difference that is reported.
// Raises Strob::StackExhaustedException when nested too deeply for the stack.
PYRM_API void DiffAnyPropertiesInt(Any* a, Any* b, const std::string& path, unsigned int flags,
                                   PropertyDiffSet& diffs);

// DiffAnyPropertiesInt on the values of field `name` (with its leading full
// stop, ".device") of the objects at `prefix`. The field's path is kept in
// `diffs` while the walk descends (see PropertyDiffSet::Step) and becomes a
// string of its own only where a difference is reported. The values are
// walked without first being tested for equality (only the items of data
// arrays at the first levels of a walk are, see kDiffComparedLevels in
// PropertyDiffSet.h): a walk costs time linear in the size of the graph.
PYRM_API void DiffField(Any* a, Any* b, const std::string& prefix, const char* name,
                        unsigned int flags, PropertyDiffSet& diffs);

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
