// The items of the live sequences (Arrays.cpp), by the kind of item an
// array type holds: one class per kind converting its items to and from
// Python and rewriting such an array, and Dispatch, which picks the class
// of an array type once per operation.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Binding.h"
#include "pyrm/Array.h"
#include "pyrm/PlainTypes.def"

namespace Kel {
namespace Python {
namespace ArrayItems {

using Pyrm::Any;
using Strob::Ref;

// How the items of an array type are held, and so converted.
enum class ItemKind : unsigned char {
  Objects,  // DataArrayBase: data objects, managed-object references, any values
  Enum,     // Array<E> of a native enumeration, reached as Array<int32_t>
// Array<T> of each plain type with arrays (pyrm/PlainTypes.def), by name.
#define KEL_PYTHON_ITEM_KIND(Name, Spelling, Native) Name,
  PYRM_PLAIN_ARRAY_TYPES(KEL_PYTHON_ITEM_KIND)
#undef KEL_PYTHON_ITEM_KIND
      None,  // no array class the binding knows
};

// The kind of the items of arrays of `type`.
ItemKind KindOf(const Pyrm::ArrayType* type) noexcept;

// A type as Python code names it: the schema name, with the runtime's own
// types in kel.pyrm.
std::string PythonName(const Pyrm::Type* type);

// The length of an array; 0 for null (an unset member).
inline std::size_t LengthOf(const Any* array) noexcept {
  return array != nullptr ? static_cast<const Pyrm::Collection*>(array)->GetCollectionLength() : 0;
}

// ---- Items -------------------------------------------------------------
//
// Each class below converts the items of one kind of array and rewrites
// such an array. Value is one item as the array holds it; Get makes its
// Python value (a new reference); Convert checks a Python value and makes
// the item, leaving `out` as it was on error; Splice replaces the items
// [lo, hi) by `values`, throwing (std::bad_alloc) only before it changes
// anything.

// The items of a DataArrayBase, as one counted reference each.
struct ObjectItems {
  using Value = Ref<Any>;
  const Pyrm::Type* item;  // the declared item type; null or Any for any value
  const char* what;

  static Pyrm::DataArrayBase& Of(Any* array) { return static_cast<Pyrm::DataArrayBase&>(*array); }
  PyObject* Get(Any* array, std::size_t i) { return Wrap(Of(array).GetAnyAt(i)); }
  static Value At(Any* array, std::size_t i) { return Value(Of(array).GetAnyAt(i)); }

  // A data object (a fault included) or a managed-object reference of the
  // item type or one derived from it; any value for an array of `any`.
  int Convert(PyObject* value, Value& out);
  static void Splice(Any* array, std::size_t lo, std::size_t hi, std::vector<Value>& values);
};

// Replaces elements [lo, hi) of a vector of plain values by `values`.
template <class P>
void SpliceElements(std::vector<P>& elements, std::size_t lo, std::size_t hi,
                    std::vector<P>& values) {
  static_assert(
      std::is_nothrow_move_constructible<P>::value && std::is_nothrow_move_assignable<P>::value,
      "elements move without throwing");
  const std::size_t count = values.size();
  if (hi - lo == count) {  // as many as before: replaced in place
    std::move(values.begin(), values.end(), elements.begin() + static_cast<std::ptrdiff_t>(lo));
    return;
  }
  if (hi == elements.size()) {  // the tail only (append, pop, truncate)
    if (lo + count > elements.capacity()) {
      elements.reserve(std::max(lo + count, 2 * elements.capacity()));
    }
    elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(lo), elements.end());
    for (P& value : values) elements.push_back(std::move(value));  // reserved: cannot throw
    return;
  }
  std::vector<P> fresh;
  fresh.reserve(elements.size() - (hi - lo) + count);
  fresh.insert(fresh.end(), elements.begin(), elements.begin() + static_cast<std::ptrdiff_t>(lo));
  for (P& value : values) fresh.push_back(std::move(value));
  fresh.insert(fresh.end(), elements.begin() + static_cast<std::ptrdiff_t>(hi), elements.end());
  elements.swap(fresh);
}

// The elements of an Array<P>, converted by the Values part.
template <class P>
struct PlainItems {
  using Value = P;
  const char* what;

  static std::vector<P>& Of(Any* array) {
    return static_cast<Pyrm::Array<P>*>(array)->GetElements();
  }
  PyObject* Get(Any* array, std::size_t i) { return ToPython<P>(Of(array)[i]); }
  static Value At(Any* array, std::size_t i) { return Of(array)[i]; }
  int Convert(PyObject* value, Value& out) { return FromPython<P>(value, out, what); }
  static void Splice(Any* array, std::size_t lo, std::size_t hi, std::vector<Value>& values) {
    SpliceElements(Of(array), lo, hi, values);
  }
};

// The elements of an array of a native enumeration, held as 32-bit values
// (the generated code asserts Pyrm::HasRuntimeEnumLayout for every
// enumeration, so an Array<E> is laid out as an Array<int32_t>), converted
// as an enumeration field's value is (Enums.cpp): a member of the
// enumeration's class, or the number of a value outside it.
struct EnumItems {
  using Value = std::int32_t;
  const Pyrm::EnumType* type;
  const char* what;

  // The element vector of the Array<E>, found at its offset in an
  // Array<int32_t>: calling a member of Array<int32_t> on an object of
  // another class would be undefined (the sanitizer's vptr check says so).
  static std::vector<std::int32_t>& Of(Any* array);
  PyObject* Get(Any* array, std::size_t i) { return EnumToPython(type, Of(array)[i]); }
  static Value At(Any* array, std::size_t i) { return Of(array)[i]; }
  int Convert(PyObject* value, Value& out) { return EnumFromPython(type, value, out, what); }
  static void Splice(Any* array, std::size_t lo, std::size_t hi, std::vector<Value>& values) {
    SpliceElements(Of(array), lo, hi, values);
  }
};

template <class Items>
using ValuesOf = std::vector<typename Items::Value>;

// Calls f(items) with the items class of `kind` (which is not None).
template <class F>
auto Dispatch(const Pyrm::ArrayType* type, ItemKind kind, const char* what, F&& f) {
  // The items of a plain element type T, given as a null T*.
  auto plain = [&](auto* element) {
    PlainItems<std::remove_pointer_t<decltype(element)>> items{what};
    return f(items);
  };
  switch (kind) {
    case ItemKind::Enum: {
      EnumItems items{static_cast<const Pyrm::EnumType*>(type->GetItemType()), what};
      return f(items);
    }
#define KEL_PYTHON_ITEM_CASE(Name, Spelling, Native) \
  case ItemKind::Name:                               \
    return plain(static_cast<Native*>(nullptr));
      PYRM_PLAIN_ARRAY_TYPES(KEL_PYTHON_ITEM_CASE)
#undef KEL_PYTHON_ITEM_CASE
    default: {
      const Pyrm::Type* item = type->GetItemType();
      ObjectItems items{
          item != nullptr && item->GetKind() == Pyrm::TypeKind::DataObject ? item : nullptr, what};
      return f(items);
    }
  }
}

// Converts every item of `iterable` (a str or bytes is not taken as one).
template <class Items>
int Collect(Items& items, PyObject* iterable, ValuesOf<Items>& values, const char* what) {
  if (PyUnicode_Check(iterable) || PyBytes_Check(iterable) || PyByteArray_Check(iterable)) {
    PyErr_Format(PyExc_TypeError, "%s: expected an iterable of items, got %s", what,
                 Py_TYPE(iterable)->tp_name);
    return -1;
  }
  // A list or tuple as it is; any other iterable read into a list first
  // (the errors of its iteration passed on as they are).
  Owned fast(PyList_Check(iterable) || PyTuple_Check(iterable) ? Py_NewRef(iterable) : nullptr);
  if (fast.p == nullptr) {
    Owned iterator(PyObject_GetIter(iterable));
    if (iterator.p == nullptr) {
      if (PyErr_ExceptionMatches(PyExc_TypeError)) {
        PyErr_Format(PyExc_TypeError, "%s: expected an iterable of items, got %s", what,
                     Py_TYPE(iterable)->tp_name);
      }
      return -1;
    }
    fast.p = PySequence_List(iterator.p);
    if (fast.p == nullptr) return -1;
  }
  values.reserve(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(fast.p)));
  // The length is read again each time: a conversion may run Python code
  // that changes a list passed in.
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(fast.p); ++i) {
    Owned item(Py_NewRef(PySequence_Fast_GET_ITEM(fast.p, i)));
    typename Items::Value value{};
    if (items.Convert(item.p, value) < 0) return -1;
    values.push_back(std::move(value));
  }
  return 0;
}

}  // namespace ArrayItems
}  // namespace Python
}  // namespace Kel
