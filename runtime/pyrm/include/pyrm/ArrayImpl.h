// Member definitions of DataArray<T> and Array<P>, for the one translation
// unit of each library that instantiates them (`template class Pyrm::Array<P>;`).
#pragma once

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "pyrm/Array.h"
#include "pyrm/Compare.h"
#include "pyrm/PropertyDiffSet.h"
#include "pyrm/Type.h"

namespace Pyrm {
namespace internal {

// The generic case compares with ==, which covers integers, enumerations and floating point; a NaN
// element therefore never equals anything, itself included.
template <class P>
inline bool ElementsEqual(const P& a, const P& b) {
  return a == b;  // integers and enumerations; floating point ==
}
inline bool ElementsEqual(const std::string& a, const std::string& b) { return a == b; }
// TypeName elements are compared through their string forms.
inline bool ElementsEqual(const TypeName& a, const TypeName& b) {
  return a.ToString() == b.ToString();
}
inline bool ElementsEqual(const Uri& a, const Uri& b) { return a.ToString() == b.ToString(); }
// PropertyPath elements are equal when Compare reports 0.
inline bool ElementsEqual(const PropertyPath& a, const PropertyPath& b) {
  return a.Compare(b) == 0;
}

}  // namespace internal

template <class T>
DataArray<T>::~DataArray() = default;

template <class T>
Type* DataArray<T>::_GetType() const {
  return GetType<T>()->GetArrayType();
}

template <class T>
Any* DataArray<T>::_Clone() const {
  // The DataArrayBase copy constructor clones every non-null item, so the new array shares no
  // items with this one.
  return new DataArray(*this);
}

template <class T>
Type* DataArray<T>::_GetItemType() const {
  return GetType<T>();
}

template <class T>
bool DataArray<T>::HasItemType(Any* item) const {
  // Accepts T and any class derived from it; a null item fails the cast and yields false.
  return dynamic_cast<T*>(item) != nullptr;
}

template <class P>
Array<P>::Array(const Array& other) : Collection(other) {
  // Reserving first leaves the capacity at exactly the element count, and that capacity is what
  // _GetSize charges.
  elements_.reserve(other.elements_.size());
  elements_.assign(other.elements_.begin(), other.elements_.end());
}

template <class P>
Array<P>::~Array() = default;

template <class P>
Type* Array<P>::_GetType() const {
  return GetType<P>()->GetArrayType();
}

template <class P>
unsigned long Array<P>::_GetSize(SizeFn fn) const {
  if constexpr (std::is_class_v<P>) {
    return sizeof(Array) + GetExtraSize<P>(elements_, fn);
  } else {
    // For example, three ints in a buffer of capacity 4 (with a 4-byte int) are charged fn(16)
    // plus sizeof(Array).
    return sizeof(Array) + fn(elements_.capacity() * sizeof(P));
  }
}

template <class P>
Any* Array<P>::_Clone() const {
  return new Array(*this);
}

template <class P>
bool Array<P>::_IsEqual(Any* other, bool /*flag*/) const {
  // Because Array is final, the typeid check in SameClassPeer accepts only an Array of the same P.
  const Array* o = SameClassPeer(this, other);  // the class is final
  if (o == nullptr || o->elements_.size() != elements_.size()) return false;
  if constexpr (std::is_integral_v<P>) {
    // Integers are equal when their bytes are: one comparison of the buffers.
    return std::equal(elements_.begin(), elements_.end(), o->elements_.begin());
  }
  for (std::size_t i = 0; i < elements_.size(); ++i) {
    if (!internal::ElementsEqual(elements_[i], o->elements_[i])) return false;
  }
  return true;
}

template <class P>
void Array<P>::_DiffProperties(Any* other, const std::string& path, PropertyDiffSet& diffs) const {
  // The partial flag is passed as false, and a difference anywhere adds `path` once, never a path
  // per element.
  if (!_IsEqual(other, false)) diffs.Add(path);
}

template <class P>
std::size_t Array<P>::GetCollectionLength() const {
  return elements_.size();
}

}  // namespace Pyrm
