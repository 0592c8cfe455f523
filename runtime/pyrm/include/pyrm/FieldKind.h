// Field kinds and property flags: the facts about a field that the
// generator writes into descriptors and the runtime reads back. Constant
// data only, derived from the table in pyrm/FieldKinds.def; nothing here
// needs the runtime's library or its other headers, so the generator
// includes this header too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pyrm/FieldKinds.def"

namespace Pyrm {

// How a field is held (one enumerator per row of pyrm/FieldKinds.def).
// Value kinds live inside the object; reference kinds hold one counted
// reference; array kinds hold one counted reference to an array object and
// are accessed atomically.
enum class FieldKind : unsigned char {
#define PYRM_FIELD_KIND_ENUMERATOR(Kind, Spelling, Element, Shape, Type) Kind,
  PYRM_FIELD_KINDS(PYRM_FIELD_KIND_ENUMERATOR)
#undef PYRM_FIELD_KIND_ENUMERATOR
};

// How a member holds its value (the Shape column of pyrm/FieldKinds.def).
enum class FieldShape : unsigned char {
  Value,          // the value itself
  OptionalValue,  // Strob::Optional of the value
  Enum,           // the class's native enumeration, 32 bits
  OptionalEnum,   // Strob::Optional of it
  Reference,      // one counted reference
  Array,          // one counted reference to an array, accessed atomically
};

// One row of the table, as constants.
struct FieldKindInfo {
  const char* name;      // the enumerator's name ("OptionalString")
  const char* spelling;  // as the schema writes it ("optional string")
  FieldShape shape;
};

inline constexpr FieldKindInfo kFieldKinds[] = {
#define PYRM_FIELD_KIND_INFO(Kind, Spelling, Element, Shape, Type) \
  {#Kind, Spelling, FieldShape::Shape},
    PYRM_FIELD_KINDS(PYRM_FIELD_KIND_INFO)
#undef PYRM_FIELD_KIND_INFO
};
inline constexpr std::size_t kFieldKindCount = sizeof kFieldKinds / sizeof kFieldKinds[0];

// The row of `kind`. The kind must be one of the enumerators.
constexpr const FieldKindInfo& InfoOf(FieldKind kind) noexcept {
  return kFieldKinds[static_cast<std::size_t>(kind)];
}
constexpr bool IsReferenceShape(FieldShape shape) noexcept {
  return shape == FieldShape::Reference;
}
constexpr bool IsArrayShape(FieldShape shape) noexcept { return shape == FieldShape::Array; }
constexpr bool IsOptionalShape(FieldShape shape) noexcept {
  return shape == FieldShape::OptionalValue || shape == FieldShape::OptionalEnum;
}
// Whether a document must give a field of the shape: a value the member
// holds and cannot leave unset. A reference or an array, whatever its
// kFlagOptional, may be absent or null (the object model allows null in
// every reference, and the encoder leaves null out). The one home of the
// rule, for every reader of descriptors that tells a document's fields
// apart (`kel describe`, `kel schema`, the Python package's FieldInfo).
constexpr bool IsRequiredShape(FieldShape shape) noexcept {
  return shape == FieldShape::Value || shape == FieldShape::Enum;
}

// The kinds whose shape satisfies `has`, a bit each (kind k is bit k): a
// mask built at compile time, so that asking whether a kind is one of them
// is one shift and one test, e.g.
//   constexpr std::uint64_t kHeld = Pyrm::KindsWith([](Pyrm::FieldShape s) {
//     return Pyrm::IsReferenceShape(s) || Pyrm::IsArrayShape(s);
//   });
static_assert(kFieldKindCount <= 64, "every kind is a bit of one 64-bit word");
template <class Predicate>
constexpr std::uint64_t KindsWith(Predicate has) noexcept {
  std::uint64_t kinds = 0;
  for (std::size_t i = 0; i < kFieldKindCount; ++i) {
    if (has(kFieldKinds[i].shape)) kinds |= std::uint64_t{1} << i;
  }
  return kinds;
}

// The property flags of reference and array fields, as descriptors (and
// the schema's `flags` words) carry them: X(Name, bit, what it says).
#define PYRM_PROPERTY_FLAGS(X)                                               \
  X(kFlagArray, 1u, "array")             /* the field is an array */         \
  X(kFlagOptional, 2u, "optional")       /* a template's null matches all */ \
  X(kFlagKeyedArray, 16u, "keyed array") /* items matched by their key */    \
  X(kFlagKeyStrings, 32u, "key strings") /* an array of strings of keys */   \
  X(kFlagLinkable, 1024u, "linkable")    /* the value may be shared */

enum PropertyFlag : unsigned int {
#define PYRM_PROPERTY_FLAG_ENUMERATOR(Name, Bit, Label) Name = Bit,
  PYRM_PROPERTY_FLAGS(PYRM_PROPERTY_FLAG_ENUMERATOR)
#undef PYRM_PROPERTY_FLAG_ENUMERATOR
};

// Every bit that some property flag uses.
inline constexpr unsigned int kKnownPropertyFlags = 0u
#define PYRM_PROPERTY_FLAG_BIT(Name, Bit, Label) | Bit
    PYRM_PROPERTY_FLAGS(PYRM_PROPERTY_FLAG_BIT)
#undef PYRM_PROPERTY_FLAG_BIT
    ;

// The value kinds whose member type the kind fixes, as X(Kind, member
// type): the rows of shape Value and OptionalValue. Enumerations are held
// as the class's native type E (Strob::Optional<E> when optional) and
// reached by the runtime as 32-bit values, so they are not listed.
#define PYRM_FOR_EACH_VALUE_FIELD_KIND(X) PYRM_FIELD_KIND_TABLE(PYRM_DETAIL_VALUE_KIND, X)
#define PYRM_DETAIL_VALUE_KIND(X, Kind, Spelling, Element, Shape, Type) \
  PYRM_DETAIL_VALUE_KIND_##Shape(X, Kind, Type)
#define PYRM_DETAIL_VALUE_KIND_Value(X, Kind, Type) X(Kind, Type)
#define PYRM_DETAIL_VALUE_KIND_OptionalValue(X, Kind, Type) X(Kind, ::Strob::Optional<Type>)
#define PYRM_DETAIL_VALUE_KIND_Enum(X, Kind, Type)
#define PYRM_DETAIL_VALUE_KIND_OptionalEnum(X, Kind, Type)
#define PYRM_DETAIL_VALUE_KIND_Reference(X, Kind, Type)
#define PYRM_DETAIL_VALUE_KIND_Array(X, Kind, Type)

}  // namespace Pyrm
