// The runtime's plain types (pyrm/PlainTypes.def) one at a time: from a
// descriptor to its C++ type, and over all of them.
//
// A visitor is called with a PlainTag<T> of the value type T, and is
// usually either a generic lambda or a set of overloads, one per type; a
// set that lacks a case for some row of the table does not compile:
//
//   const char* JsonType(const Pyrm::Type* type) {
//     return Pyrm::VisitPlainType(
//         type, Pyrm::Overloaded{
//                   [](Pyrm::PlainTag<bool>) { return "boolean"; },
//                   [](auto tag) { return IsNumber(tag) ? "number" : "string"; }},
//         [] { return "object"; });  // not a plain type
//   }
//
// The dispatch compares the descriptor with each row's in table order: a
// few pointer comparisons, nothing allocated, no virtual call.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "pyrm/Builtins.h"
#include "pyrm/PlainTypes.def"
#include "pyrm/Type.h"
#include "pyrm/Values.h"
#include "strob/DateTime.h"

namespace Pyrm {

// Stands for the plain type T in a visitor's parameter list.
template <class T>
struct PlainTag {
  using Type = T;
};

// Overloaded{f, g, ...}: one callable of the overloads of all, for
// visitors written as one lambda per case.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// How many plain types there are, and how many have arrays.
#define PYRM_PLAIN_DETAIL_ONE(...) +1
inline constexpr std::size_t kPlainTypeCount = 0 PYRM_PLAIN_TYPES(PYRM_PLAIN_DETAIL_ONE);
inline constexpr std::size_t kPlainArrayTypeCount = 0 PYRM_PLAIN_ARRAY_TYPES(PYRM_PLAIN_DETAIL_ONE);
#undef PYRM_PLAIN_DETAIL_ONE

// visitor(PlainTag<T>{}) for the plain type whose descriptor is `type`, or
// otherwise() when `type` is none (null included). Every call must return
// one type.
template <class Visitor, class Otherwise>
decltype(auto) VisitPlainType(const Type* type, Visitor&& visitor, Otherwise&& otherwise) {
#define PYRM_PLAIN_DETAIL_CASE(Name, Spelling, Native, Arrays) \
  if (type == &Builtin::k##Name) return visitor(PlainTag<Native>{});
  PYRM_PLAIN_TYPES(PYRM_PLAIN_DETAIL_CASE)
#undef PYRM_PLAIN_DETAIL_CASE
  return otherwise();
}

// visitor(PlainTag<T>{}) for the plain type with arrays whose descriptor
// is `item` (the item type of an Array<T>'s ArrayType), or otherwise().
template <class Visitor, class Otherwise>
decltype(auto) VisitPlainArrayItemType(const Type* item, Visitor&& visitor, Otherwise&& otherwise) {
#define PYRM_PLAIN_DETAIL_CASE(Name, Spelling, Native) \
  if (item == &Builtin::k##Name) return visitor(PlainTag<Native>{});
  PYRM_PLAIN_ARRAY_TYPES(PYRM_PLAIN_DETAIL_CASE)
#undef PYRM_PLAIN_DETAIL_CASE
  return otherwise();
}

// visitor(PlainTag<T>{}, descriptor) for every plain type, in table order.
template <class Visitor>
void ForEachPlainType(Visitor&& visitor) {
#define PYRM_PLAIN_DETAIL_EACH(Name, Spelling, Native, Arrays) \
  visitor(PlainTag<Native>{}, Builtin::k##Name);
  PYRM_PLAIN_TYPES(PYRM_PLAIN_DETAIL_EACH)
#undef PYRM_PLAIN_DETAIL_EACH
}

}  // namespace Pyrm
