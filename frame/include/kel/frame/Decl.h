// What every generated class header needs: the object-model roots, the
// array templates, optionals, date-times and the export macro; and what
// every user of a class may need with it: Kel::Equal, value equality over
// const objects.
#pragma once

#include <iosfwd>
#include <string>
#include <typeinfo>
#include <vector>

#include "pyrm/Any.h"
#include "pyrm/Array.h"
#include "pyrm/Values.h"
#include "strob/DateTime.h"
#include "strob/Optional.h"

#define KEL_API __attribute__((visibility("default")))

namespace Pyrm {
class LocalizableMessage;
class KeyAnyValue;
class DynamicProperty;
class MethodFault;
class MoRef;
class PropertyDiffSet;
}  // namespace Pyrm

namespace Kel {

// Value equality of two objects (or arrays, boxed values, managed-object
// references) as _IsEqual has it: the same most-derived class and equal
// fields, nested values compared by value; a NaN equals nothing. Takes
// const values, which _IsEqual's `other` is not. Throws what _IsEqual
// throws (Strob::StackExhaustedException for a graph too deep).
inline bool Equal(const ::Pyrm::Any& a, const ::Pyrm::Any& b) {
  return a._IsEqual(const_cast< ::Pyrm::Any*>(&b), false);  // _IsEqual only reads `other`
}
// The same through pointers: two nulls are equal, a null equals nothing else.
inline bool Equal(const ::Pyrm::Any* a, const ::Pyrm::Any* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return Equal(*a, *b);
}
// The same for the objects two Refs hold: Kel::Equal(copy, original).
template <class T, class U>
bool Equal(const ::Strob::Ref<T>& a, const ::Strob::Ref<U>& b) {
  return Equal(static_cast<const ::Pyrm::Any*>(a.get()), static_cast<const ::Pyrm::Any*>(b.get()));
}

namespace Frame {
// Prints enumeration value `value` of native type `type` by its value string
// ("poweredOn"), found through the type registry; a value that names no
// enumerator prints as its number. The generated enumerations' operator<<.
KEL_API std::ostream& PrintEnum(std::ostream& out, const std::type_info& type, int value);
}  // namespace Frame

}  // namespace Kel
