// What the codec makes of the runtime's plain types (pyrm/PlainTypes.def),
// read off the table: which C++ types are plain, and which of them JSON
// holds as a string of their own (the names, paths and URIs). Internal to
// libkeljson.
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "pyrm/PlainTypes.def"
#include "pyrm/Values.h"
#include "strob/DateTime.h"

namespace Kel {
namespace Json {
namespace detail {

// True for the C++ type of a row of the table.
#define KEL_JSON_DETAIL_IS(Name, Spelling, Native, Arrays) || std::is_same_v<T, Native>
template <class T>
inline constexpr bool kIsPlainType = false PYRM_PLAIN_TYPES(KEL_JSON_DETAIL_IS);
#undef KEL_JSON_DETAIL_IS

// A plain type made of one string other than std::string itself: its JSON
// is a string, its value that text wrapped in its own type.
template <class T>
inline constexpr bool kIsStringValued =
    kIsPlainType<T> && !std::is_same_v<T, std::string> && std::is_constructible_v<T, std::string&&>;

}  // namespace detail
}  // namespace Json
}  // namespace Kel
