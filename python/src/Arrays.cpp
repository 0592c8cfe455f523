// Live typed sequences over the arrays of the object model: kel.pyrm.Array.
//
// One Python type serves every array type. A sequence stands either for the
// array member of an object (it holds the object and reads the member on
// every operation, so it follows the member when the member is replaced; an
// unset member reads as empty and is made on the first change) or for an
// array that no member holds (a boxed array read from an `any`).
//
// Each operation picks the conversion of its items once, from the array
// type's item type (ItemKind, ArrayItems.h), and runs as a template over it. Every change
// is all or nothing: the new items are converted and checked first, then the
// array is rewritten by Splice, which can fail only before it changes
// anything.
#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ArrayItems.h"
#include "Binding.h"
#include "Objects.h"
#include "kel/json/Json.h"
#include "pyrm/ArrayMember.h"

namespace Kel {
namespace Python {
namespace {

using namespace ArrayItems;  // Owned, Any, Ref and the items' classes

// ---- The sequence --------------------------------------------------------

// The wrappers of the data objects a sequence gave by iteration, by index
// (see KeptItem).
using KeptItems = std::vector<Kept>;

struct ArrayObject {
  PyObject ob_base;
  Pyrm::DataObject* owner;       // the object whose member this is (one reference), or null
  const Pyrm::FieldInfo* field;  // that member
  Any* held;                     // an array held by no member (one reference), or null
  const Pyrm::ArrayType* type;
  ItemKind kind;
  bool iterated;     // an iteration of the sequence has run to its end
  KeptItems* items;  // the wrappers kept by iteration, or null
};

ArrayObject* AsArray(PyObject* object) noexcept {
  return gState.arrayType != nullptr && PyObject_TypeCheck(object, gState.arrayType)
             ? reinterpret_cast<ArrayObject*>(object)
             : nullptr;
}

// What messages name: the field, or the array type.
const char* What(const ArrayObject* self) noexcept {
  return self->field != nullptr ? self->field->name : self->type->GetName();
}

// The same with the object's class ("kel.vm.ConfigSpec.deviceChange"), for
// the messages of conversions.
std::string Describe(const ArrayObject* self) {
  if (self->field == nullptr) return self->type->GetName();
  return std::string(self->owner->_GetDataType()->GetName()) + "." + self->field->name;
}

// The array as it is now (null for an unset member), held for the
// operation: Python code run by a conversion or comparison may replace the
// member meanwhile.
Ref<Any> Current(const ArrayObject* self) {
  return self->owner != nullptr ? Ref<Any>(self->field->GetArray(self->owner))
                                : Ref<Any>(self->held);
}

// The array to change, an unset member made first.
Ref<Any> Made(const ArrayObject* self) {
  Ref<Any> array = self->owner != nullptr ? Ref<Any>(self->field->GetOrCreateArray(self->owner))
                                          : Ref<Any>(self->held);
  if (!array) {
    PyErr_Format(PyExc_TypeError, "%s: no array class of %s is loaded", What(self),
                 self->type->GetName());
  }
  return array;
}

template <class F>
auto WithItems(const ArrayObject* self, F&& f) {
  return Dispatch(self->type, self->kind, What(self), std::forward<F>(f));
}

// The same for operations that convert new items, whose messages name the
// field in full.
template <class F>
auto WithConversions(const ArrayObject* self, F&& f) {
  const std::string what = Describe(self);
  return Dispatch(self->type, self->kind, what.c_str(), std::forward<F>(f));
}

PyObject* NewArray(Pyrm::DataObject* owner, const Pyrm::FieldInfo* field, Any* held,
                   const Pyrm::ArrayType* type) {
  const ItemKind kind = KindOf(type);
  if (kind == ItemKind::None) {
    return PyErr_Format(PyExc_TypeError, "no Python form for an array of type %s", type->GetName());
  }
  auto* self = reinterpret_cast<ArrayObject*>(gState.arrayType->tp_alloc(gState.arrayType, 0));
  if (self == nullptr) return nullptr;
  if (owner != nullptr) owner->IncRef();
  if (held != nullptr) held->IncRef();
  self->owner = owner;
  self->field = field;
  self->held = held;
  self->type = type;
  self->kind = kind;
  return reinterpret_cast<PyObject*>(self);
}

// Releases the wrappers kept by iteration. The table is detached first:
// a released wrapper's weak-reference callback may run any code, which
// meets a sequence keeping nothing.
void ForgetItems(ArrayObject* self) noexcept {
  KeptItems* items = self->items;
  if (items == nullptr) return;
  self->items = nullptr;
  for (Kept& kept : *items) ReleaseKept(kept.wrapper);
  delete items;
}

void Dealloc(PyObject* object) {
  auto* self = reinterpret_cast<ArrayObject*>(object);
  PyTypeObject* type = Py_TYPE(object);
  ForgetItems(self);
  if (self->owner != nullptr) self->owner->DecRef();
  if (self->held != nullptr) self->held->DecRef();
  type->tp_free(object);
  Py_DECREF(type);
}

// Replaces items [lo, hi) of the array by `values`; lo and hi are checked
// against the array as it is once the values are converted.
// The wrappers kept by iteration are released after the change: the
// objects taken out are then held by nothing of this sequence.
template <class Items>
int Replace(ArrayObject* self, Py_ssize_t lo, Py_ssize_t hi, ValuesOf<Items>& values) {
  Ref<Any> array = Made(self);
  if (!array) return -1;
  const auto length = static_cast<Py_ssize_t>(LengthOf(array.get()));
  lo = std::min(std::max<Py_ssize_t>(lo, 0), length);
  hi = std::min(std::max(hi, lo), length);
  Items::Splice(array.get(), static_cast<std::size_t>(lo), static_cast<std::size_t>(hi), values);
  ForgetItems(self);
  return 0;
}

Py_ssize_t Length(PyObject* object) {
  try {
    return static_cast<Py_ssize_t>(LengthOf(Current(reinterpret_cast<ArrayObject*>(object)).get()));
  } catch (...) {
    RaiseCurrent();
    return -1;
  }
}

// Item `index`, counted from the start (the sequence protocol has already
// added the length to a negative one).
PyObject* Item(PyObject* object, Py_ssize_t index) {
  auto* self = reinterpret_cast<ArrayObject*>(object);
  try {
    return WithItems(self, [&](auto& items) -> PyObject* {
      Ref<Any> array = Current(self);
      if (index < 0 || static_cast<std::size_t>(index) >= LengthOf(array.get())) {
        return PyErr_Format(PyExc_IndexError, "array index out of range");
      }
      return items.Get(array.get(), static_cast<std::size_t>(index));
    });
  } catch (...) {
    return RaiseCurrent();
  }
}

// The items a slice selects, as a list.
PyObject* Slice(ArrayObject* self, PyObject* slice) {
  Py_ssize_t start, stop, step;
  if (PySlice_Unpack(slice, &start, &stop, &step) < 0) return nullptr;
  return WithItems(self, [&](auto& items) -> PyObject* {
    Ref<Any> array = Current(self);
    const Py_ssize_t count =
        PySlice_AdjustIndices(static_cast<Py_ssize_t>(LengthOf(array.get())), &start, &stop, step);
    Owned list(PyList_New(count));
    if (list.p == nullptr) return nullptr;
    for (Py_ssize_t i = 0, at = start; i < count; ++i, at += step) {
      // Wrapping may run Python code (a collection) that shortens the array.
      if (static_cast<std::size_t>(at) >= LengthOf(array.get())) {
        return PyErr_Format(PyExc_RuntimeError, "array changed while it was read");
      }
      PyObject* value = items.Get(array.get(), static_cast<std::size_t>(at));
      if (value == nullptr) return nullptr;
      PyList_SET_ITEM(list.p, i, value);
    }
    return list.release();
  });
}

PyObject* Subscript(PyObject* object, PyObject* key) {
  auto* self = reinterpret_cast<ArrayObject*>(object);
  try {
    if (PySlice_Check(key)) return Slice(self, key);
    if (!PyIndex_Check(key)) {
      return PyErr_Format(PyExc_TypeError, "array indices must be integers or slices, not %s",
                          Py_TYPE(key)->tp_name);
    }
    Py_ssize_t index = PyNumber_AsSsize_t(key, PyExc_IndexError);
    if (index == -1 && PyErr_Occurred()) return nullptr;
    if (index < 0) index += static_cast<Py_ssize_t>(LengthOf(Current(self).get()));
    return Item(object, index);
  } catch (...) {
    return RaiseCurrent();
  }
}

// a[i] = x, del a[i].
int AssignItem(ArrayObject* self, PyObject* key, PyObject* value) {
  Py_ssize_t index = PyNumber_AsSsize_t(key, PyExc_IndexError);
  if (index == -1 && PyErr_Occurred()) return -1;
  return WithConversions(self, [&](auto& items) -> int {
    using Items = std::decay_t<decltype(items)>;
    ValuesOf<Items> values;
    if (value != nullptr) {
      values.resize(1);
      if (items.Convert(value, values[0]) < 0) return -1;
    }
    const auto length = static_cast<Py_ssize_t>(LengthOf(Current(self).get()));
    if (index < 0) index += length;
    if (index < 0 || index >= length) {
      PyErr_SetString(PyExc_IndexError, "array assignment index out of range");
      return -1;
    }
    return Replace<Items>(self, index, index + 1, values);
  });
}

// a[i:j] = iterable, a[i:j:k] = iterable, del a[i:j:k].
int AssignSlice(ArrayObject* self, PyObject* slice, PyObject* value) {
  Py_ssize_t start, stop, step;
  if (PySlice_Unpack(slice, &start, &stop, &step) < 0) return -1;
  return WithConversions(self, [&](auto& items) -> int {
    using Items = std::decay_t<decltype(items)>;
    ValuesOf<Items> values;
    if (value != nullptr && Collect(items, value, values, items.what) < 0) return -1;
    Ref<Any> array = Current(self);
    const auto length = static_cast<Py_ssize_t>(LengthOf(array.get()));
    const Py_ssize_t count = PySlice_AdjustIndices(length, &start, &stop, step);
    if (step == 1) return Replace<Items>(self, start, std::max(start, stop), values);
    // An extended slice: as many items as it selects, or none to delete
    // them; the whole array is rewritten.
    if (value != nullptr && static_cast<Py_ssize_t>(values.size()) != count) {
      PyErr_Format(PyExc_ValueError,
                   "attempt to assign sequence of size %zd to extended slice of size %zd",
                   static_cast<Py_ssize_t>(values.size()), count);
      return -1;
    }
    if (count == 0) return 0;
    ValuesOf<Items> all;
    all.reserve(static_cast<std::size_t>(length));
    for (Py_ssize_t i = 0; i < length; ++i) all.push_back(Items::At(array.get(), i));
    ValuesOf<Items> kept;
    if (value != nullptr) {
      for (Py_ssize_t i = 0, at = start; i < count; ++i, at += step) {
        all[static_cast<std::size_t>(at)] = std::move(values[static_cast<std::size_t>(i)]);
      }
    } else {
      std::vector<bool> removed(static_cast<std::size_t>(length), false);
      for (Py_ssize_t i = 0, at = start; i < count; ++i, at += step) {
        removed[static_cast<std::size_t>(at)] = true;
      }
      kept.reserve(static_cast<std::size_t>(length - count));
      for (Py_ssize_t i = 0; i < length; ++i) {
        if (!removed[static_cast<std::size_t>(i)]) kept.push_back(std::move(all[i]));
      }
      all.swap(kept);
    }
    return Replace<Items>(self, 0, length, all);
  });
}

int AssignSubscript(PyObject* object, PyObject* key, PyObject* value) {
  auto* self = reinterpret_cast<ArrayObject*>(object);
  try {
    if (PySlice_Check(key)) return AssignSlice(self, key, value);
    if (PyIndex_Check(key)) return AssignItem(self, key, value);
    PyErr_Format(PyExc_TypeError, "array indices must be integers or slices, not %s",
                 Py_TYPE(key)->tp_name);
    return -1;
  } catch (...) {
    return RaiseCurrentInt();
  }
}

// The first index in [start, stop) whose item equals `value`, -1 when there
// is none, -2 on error. The array is read again after each comparison,
// which may run Python code.
Py_ssize_t Find(const ArrayObject* self, PyObject* value, Py_ssize_t start, Py_ssize_t stop) {
  return WithItems(self, [&](auto& items) -> Py_ssize_t {
    for (Py_ssize_t i = std::max<Py_ssize_t>(start, 0); i < stop; ++i) {
      Ref<Any> array = Current(self);
      if (static_cast<std::size_t>(i) >= LengthOf(array.get())) return -1;
      Owned item(items.Get(array.get(), static_cast<std::size_t>(i)));
      if (item.p == nullptr) return -2;
      const int equal = PyObject_RichCompareBool(item.p, value, Py_EQ);
      if (equal < 0) return -2;
      if (equal > 0) return i;
    }
    return -1;
  });
}

int Contains(PyObject* object, PyObject* value) {
  try {
    const Py_ssize_t at = Find(reinterpret_cast<ArrayObject*>(object), value, 0, PY_SSIZE_T_MAX);
    return at == -2 ? -1 : at >= 0;
  } catch (...) {
    return RaiseCurrentInt();
  }
}

// Appends the items of `iterable`.
int ExtendBy(ArrayObject* self, PyObject* iterable) {
  return WithConversions(self, [&](auto& items) -> int {
    using Items = std::decay_t<decltype(items)>;
    ValuesOf<Items> values;
    if (Collect(items, iterable, values, items.what) < 0) return -1;
    return Replace<Items>(self, PY_SSIZE_T_MAX, PY_SSIZE_T_MAX, values);
  });
}

PyObject* InPlaceConcat(PyObject* object, PyObject* iterable) {
  try {
    if (ExtendBy(reinterpret_cast<ArrayObject*>(object), iterable) < 0) return nullptr;
    return Py_NewRef(object);
  } catch (...) {
    return RaiseCurrent();
  }
}

// ---- Methods ----------------------------------------------------------------

PyObject* Append(PyObject* object, PyObject* value) {
  auto* self = reinterpret_cast<ArrayObject*>(object);
  try {
    return WithConversions(self, [&](auto& items) -> PyObject* {
      using Items = std::decay_t<decltype(items)>;
      ValuesOf<Items> values(1);
      if (items.Convert(value, values[0]) < 0) return nullptr;
      if (Replace<Items>(self, PY_SSIZE_T_MAX, PY_SSIZE_T_MAX, values) < 0) return nullptr;
      Py_RETURN_NONE;
    });
  } catch (...) {
    return RaiseCurrent();
  }
}

PyObject* Extend(PyObject* object, PyObject* iterable) {
  try {
    if (ExtendBy(reinterpret_cast<ArrayObject*>(object), iterable) < 0) return nullptr;
    Py_RETURN_NONE;
  } catch (...) {
    return RaiseCurrent();
  }
}

PyObject* Insert(PyObject* object, PyObject* const* args, Py_ssize_t count) {
  auto* self = reinterpret_cast<ArrayObject*>(object);
  if (count != 2)
    return PyErr_Format(PyExc_TypeError, "insert expected 2 arguments, got %zd", count);
  Py_ssize_t index = PyNumber_AsSsize_t(args[0], nullptr);  // clamped, as list.insert does
  if (index == -1 && PyErr_Occurred()) return nullptr;
  try {
    return WithConversions(self, [&](auto& items) -> PyObject* {
      using Items = std::decay_t<decltype(items)>;
      ValuesOf<Items> values(1);
      if (items.Convert(args[1], values[0]) < 0) return nullptr;
      if (index < 0) index += static_cast<Py_ssize_t>(LengthOf(Current(self).get()));
      if (Replace<Items>(self, index, index, values) < 0) return nullptr;
      Py_RETURN_NONE;
    });
  } catch (...) {
    return RaiseCurrent();
  }
}

PyObject* Pop(PyObject* object, PyObject* const* args, Py_ssize_t count) {
  auto* self = reinterpret_cast<ArrayObject*>(object);
  if (count > 1)
    return PyErr_Format(PyExc_TypeError, "pop expected at most 1 argument, got %zd", count);
  Py_ssize_t index = -1;
  if (count == 1) {
    index = PyNumber_AsSsize_t(args[0], PyExc_IndexError);
    if (index == -1 && PyErr_Occurred()) return nullptr;
  }
  try {
    return WithItems(self, [&](auto& items) -> PyObject* {
      using Items = std::decay_t<decltype(items)>;
      Ref<Any> array = Current(self);
      const auto length = static_cast<Py_ssize_t>(LengthOf(array.get()));
      if (length == 0) return PyErr_Format(PyExc_IndexError, "pop from empty array");
      if (index < 0) index += length;
      if (index < 0 || index >= length)
        return PyErr_Format(PyExc_IndexError, "pop index out of range");
      // The Python value first: it holds a data item while the array lets go.
      Owned item(items.Get(array.get(), static_cast<std::size_t>(index)));
      if (item.p == nullptr) return nullptr;
      ValuesOf<Items> none;
      if (Replace<Items>(self, index, index + 1, none) < 0) return nullptr;
      return item.release();
    });
  } catch (...) {
    return RaiseCurrent();
  }
}

PyObject* Remove(PyObject* object, PyObject* value) {
  auto* self = reinterpret_cast<ArrayObject*>(object);
  try {
    const Py_ssize_t at = Find(self, value, 0, PY_SSIZE_T_MAX);
    if (at == -2) return nullptr;
    if (at == -1) return PyErr_Format(PyExc_ValueError, "array.remove(x): x not in array");
    return WithItems(self, [&](auto& items) -> PyObject* {
      using Items = std::decay_t<decltype(items)>;
      (void)items;
      ValuesOf<Items> none;
      if (Replace<Items>(self, at, at + 1, none) < 0) return nullptr;
      Py_RETURN_NONE;
    });
  } catch (...) {
    return RaiseCurrent();
  }
}

// A start or stop of index(), counted from the end when negative, as list.index does.
int Bound(PyObject* arg, Py_ssize_t length, Py_ssize_t& out) {
  Py_ssize_t value = PyNumber_AsSsize_t(arg, nullptr);
  if (value == -1 && PyErr_Occurred()) return -1;
  if (value < 0) value = std::max<Py_ssize_t>(value + length, 0);
  out = value;
  return 0;
}

PyObject* Index(PyObject* object, PyObject* const* args, Py_ssize_t count) {
  auto* self = reinterpret_cast<ArrayObject*>(object);
  if (count < 1 || count > 3) {
    return PyErr_Format(PyExc_TypeError, "index expected 1 to 3 arguments, got %zd", count);
  }
  try {
    const auto length = static_cast<Py_ssize_t>(LengthOf(Current(self).get()));
    Py_ssize_t start = 0;
    Py_ssize_t stop = PY_SSIZE_T_MAX;
    if (count > 1 && Bound(args[1], length, start) < 0) return nullptr;
    if (count > 2 && Bound(args[2], length, stop) < 0) return nullptr;
    const Py_ssize_t at = Find(self, args[0], start, stop);
    if (at == -2) return nullptr;
    if (at == -1) return PyErr_Format(PyExc_ValueError, "%R is not in array", args[0]);
    return PyLong_FromSsize_t(at);
  } catch (...) {
    return RaiseCurrent();
  }
}

PyObject* Count(PyObject* object, PyObject* value) {
  auto* self = reinterpret_cast<ArrayObject*>(object);
  try {
    Py_ssize_t found = 0;
    for (Py_ssize_t from = 0;;) {
      const Py_ssize_t at = Find(self, value, from, PY_SSIZE_T_MAX);
      if (at == -2) return nullptr;
      if (at == -1) return PyLong_FromSsize_t(found);
      ++found;
      from = at + 1;
    }
  } catch (...) {
    return RaiseCurrent();
  }
}

PyObject* Clear(PyObject* object, PyObject*) {
  auto* self = reinterpret_cast<ArrayObject*>(object);
  try {
    if (LengthOf(Current(self).get()) == 0) Py_RETURN_NONE;  // an unset member stays unset
    return WithItems(self, [&](auto& items) -> PyObject* {
      using Items = std::decay_t<decltype(items)>;
      (void)items;
      ValuesOf<Items> none;
      if (Replace<Items>(self, 0, PY_SSIZE_T_MAX, none) < 0) return nullptr;
      Py_RETURN_NONE;
    });
  } catch (...) {
    return RaiseCurrent();
  }
}

PyObject* Reverse(PyObject* object, PyObject*) {
  auto* self = reinterpret_cast<ArrayObject*>(object);
  try {
    return WithItems(self, [&](auto& items) -> PyObject* {
      using Items = std::decay_t<decltype(items)>;
      (void)items;
      Ref<Any> array = Current(self);
      const std::size_t length = LengthOf(array.get());
      ValuesOf<Items> values;
      values.reserve(length);
      for (std::size_t i = length; i > 0; --i) values.push_back(Items::At(array.get(), i - 1));
      if (length > 0) Items::Splice(array.get(), 0, length, values);
      ForgetItems(self);
      Py_RETURN_NONE;
    });
  } catch (...) {
    return RaiseCurrent();
  }
}

// ---- Comparison and text -------------------------------------------------

// 1 when equal, 0 when not, -1 on error, 2 when `other` is no sequence.
int Equal(const ArrayObject* self, PyObject* other) {
  const ArrayObject* peer = AsArray(other);
  if (peer != nullptr && peer->type == self->type) {  // one array class: compared in C++
    Ref<Any> a = Current(self);                       // both held while the GIL is let go
    Ref<Any> b = Current(peer);
    if (LengthOf(a.get()) == 0 || LengthOf(b.get()) == 0) {
      return LengthOf(a.get()) == LengthOf(b.get());
    }
    bool equal = false;
    // At most one array's work: the comparison stops where they differ.
    WithoutGilIfLong(WorkOfGraph(b.get()), [&] { equal = a->_IsEqual(b.get(), false); });
    return equal ? 1 : 0;
  }
  if (!PySequence_Check(other) || PyUnicode_Check(other) || PyBytes_Check(other) ||
      PyByteArray_Check(other)) {
    return 2;
  }
  const Py_ssize_t length = PySequence_Size(other);
  if (length < 0) {  // a sequence without a length: not one to compare with
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return -1;
    PyErr_Clear();
    return 2;
  }
  return WithItems(self, [&](auto& items) -> int {
    for (Py_ssize_t i = 0;; ++i) {
      Ref<Any> array = Current(self);
      if (static_cast<Py_ssize_t>(LengthOf(array.get())) != length) return 0;
      if (i == length) return 1;
      Owned mine(items.Get(array.get(), static_cast<std::size_t>(i)));
      if (mine.p == nullptr) return -1;
      Owned theirs(PySequence_GetItem(other, i));
      if (theirs.p == nullptr) return -1;
      const int equal = PyObject_RichCompareBool(mine.p, theirs.p, Py_EQ);
      if (equal <= 0) return equal;
    }
  });
}

PyObject* RichCompare(PyObject* object, PyObject* other, int op) {
  if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
  try {
    const int equal = Equal(reinterpret_cast<ArrayObject*>(object), other);
    if (equal < 0) return nullptr;
    if (equal == 2) Py_RETURN_NOTIMPLEMENTED;
    return PyBool_FromLong((equal == 1) == (op == Py_EQ));
  } catch (...) {
    return RaiseCurrent();
  }
}

constexpr std::size_t kReprLimit = 200;

// "kel.pyrm.Array[int]([1, 2, 3])", its items cut after about 200 characters.
PyObject* Repr(PyObject* object) {
  auto* self = reinterpret_cast<ArrayObject*>(object);
  const int entered = Py_ReprEnter(object);
  if (entered != 0) return entered > 0 ? PyUnicode_FromString("kel.pyrm.Array[...]") : nullptr;
  PyObject* result = nullptr;
  try {
    result = WithItems(self, [&](auto& items) -> PyObject* {
      std::string items_text;
      std::size_t left = 0;  // items not shown
      for (std::size_t i = 0;; ++i) {
        Ref<Any> array = Current(self);
        const std::size_t length = LengthOf(array.get());
        if (i >= length) break;
        if (items_text.size() >= kReprLimit) {
          left = length - i;
          break;
        }
        Owned item(items.Get(array.get(), i));
        if (item.p == nullptr) return nullptr;
        Owned repr(PyObject_Repr(item.p));
        if (repr.p == nullptr) return nullptr;
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(repr.p, &size);
        if (utf8 == nullptr) return nullptr;
        if (i > 0) items_text += ", ";
        items_text.append(utf8, static_cast<std::size_t>(size));
      }
      if (items_text.size() > kReprLimit + 20) {  // a long last item: cut, on a character
        std::size_t cut = kReprLimit;
        while (cut > 0 && (static_cast<unsigned char>(items_text[cut]) & 0xC0) == 0x80) --cut;
        items_text.resize(cut);
        items_text += "...";
      }
      if (left > 0) items_text += ", ... " + std::to_string(left) + " more";
      const std::string text =
          "kel.pyrm.Array[" + PythonName(self->type->GetItemType()) + "]([" + items_text + "])";
      return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    });
  } catch (...) {
    result = RaiseCurrent();
  }
  Py_ReprLeave(object);
  return result;
}

// A new empty array of the sequence's type, no member's (what an unset
// member copies as); null with TypeError set when its class is not loaded.
Ref<Any> Empty(const ArrayObject* self) {
  Ref<Any> array(self->type->CreateInstance());
  if (!array) {
    PyErr_Format(PyExc_TypeError, "%s: no array class of %s is loaded", What(self),
                 self->type->GetName());
  }
  return array;
}

// copy.copy and copy.deepcopy alike: a deep copy (the clone of the object
// model, as the data objects' copies are), an array of the same type that
// no member holds; an unset member copies as an empty array.
PyObject* Copy(PyObject* object, PyObject*) {
  auto* self = reinterpret_cast<ArrayObject*>(object);
  try {
    Ref<Any> array = Current(self);  // held while the GIL is let go
    Ref<Any> copy;
    if (array) {
      WithoutGilIfLong(WorkOfGraph(array.get()), [&] { copy.reset(array->_Clone()); });
    } else if (!(copy = Empty(self))) {
      return nullptr;
    }
    return WrapArray(copy.get());
  } catch (...) {
    return RaiseCurrent();
  }
}

// pickle: an array of the same type that no member holds. Its compact JSON
// text (as bytes), whose "_type" names the array type, is read back whole by
// _kel._from_json (one string to pickle, one decode to unpickle, at any
// depth the thread's stack allows); an array the codec cannot write (a
// string that is not UTF-8, an enumeration value with no name), and an
// unset member, go item by item, made again by _kel._from_items (kel.box's
// array, which keeps the enumeration numbers).
PyObject* Reduce(PyObject* object, PyObject*) {
  auto* self = reinterpret_cast<ArrayObject*>(object);
  if (gState.fromItems == nullptr || gState.fromJson == nullptr)
    return PyErr_Format(PyExc_TypeError, "kel.pyrm.Array cannot be copied");
  try {
    Ref<Any> array = Current(self);  // held while the GIL is let go
    if (array) {
      std::string text;
      Json::EncodeOptions options;
      options.maxDepth = static_cast<std::size_t>(-1);
      bool written = true;
      try {
        WithoutGilIfLong(WorkOfGraph(array.get()),
                         [&] { text = Json::Encode(array.get(), options); });
      } catch (const Json::EncodeError&) {
        written = false;
      }
      if (written) {
        PyObject* json =
            PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
        if (json == nullptr) return nullptr;
        return Py_BuildValue("O(N)", gState.fromJson, json);
      }
    }
  } catch (...) {
    return RaiseCurrent();
  }
  Owned items(PySequence_List(object));
  if (items.p == nullptr) return nullptr;
  return Py_BuildValue("O(sO)", gState.fromItems, self->type->GetName(), items.p);
}

// ---- Iteration --------------------------------------------------------------
//
// iter(a) reads the member again at each step, as indexing from 0 until
// IndexError would (the member may be replaced or changed during the
// loop), but picks the items' conversion and holds the array only when
// the member changes, not per item.

struct IteratorObject {
  PyObject ob_base;
  PyObject* sequence;  // the ArrayObject (a strong reference); null once exhausted
  Any* array;          // the array last read (one reference), or null
  std::size_t next;    // the index of the next item
};

// Sets the array held to `array`, releasing the one held before (which
// runs no Python code: arrays hold C++ objects only).
void Hold(IteratorObject* self, Any* array) noexcept {
  if (array == self->array) return;
  if (array != nullptr) array->IncRef();
  Any* old = self->array;
  self->array = array;
  if (old != nullptr) old->DecRef();
}

PyObject* Iterate(PyObject* object) {
  auto* self =
      reinterpret_cast<IteratorObject*>(gState.arrayIterator->tp_alloc(gState.arrayIterator, 0));
  if (self == nullptr) return nullptr;
  self->sequence = Py_NewRef(object);
  self->array = nullptr;
  self->next = 0;
  return reinterpret_cast<PyObject*>(self);
}

void IteratorDealloc(PyObject* object) {
  auto* self = reinterpret_cast<IteratorObject*>(object);
  PyTypeObject* type = Py_TYPE(object);
  Hold(self, nullptr);
  Py_CLEAR(self->sequence);
  type->tp_free(object);
  Py_DECREF(type);
}

// Once an iteration of a sequence of data objects has run to its end, the
// sequence keeps the wrappers it gives: a sequence a program holds and
// iterates again gives the same wrappers without making new ones, as a
// list would, while one read for a single loop (`for d in o.devices`) keeps
// nothing. A kept wrapper is given only while its object is still the item
// at its index. A change through the sequence releases them all, and so
// does its death; an iteration run to its end releases those past the end.
//
// KeepItem wraps `item`, the object at index i of `array`, and keeps its
// wrapper at that index.
PyObject* KeepItem(ArrayObject* sequence, Any* array, std::size_t i, Any* item) {
  PyObject* value = Wrap(item);
  // Only plain wrappers of data objects are kept: they hold nothing of
  // Python's, so the sequence makes no cycle by keeping one.
  if (value == nullptr || Py_TYPE(value)->tp_dealloc != &DataDealloc) return value;
  try {
    if (sequence->items == nullptr) sequence->items = new KeptItems();
    if (i >= sequence->items->size()) {
      sequence->items->resize(std::max(i + 1, LengthOf(array)));
    }
  } catch (...) {
    Py_DECREF(value);
    throw;
  }
  Kept& slot = (*sequence->items)[i];
  PyObject* before = slot.wrapper;
  Py_INCREF(value);
  slot = Kept{item, value};
  ReleaseKept(before);  // last: a weak reference's callback may run
  return value;
}

// The item at index i of `array`, an array of data objects: the wrapper
// kept there when it still stands for that object.
inline PyObject* KeptItem(ArrayObject* sequence, Any* array, std::size_t i) {
  Any* item = ObjectItems::Of(array).GetAnyAt(i);
  if (item == nullptr) Py_RETURN_NONE;
  if (KeptItems* items = sequence->items; items != nullptr && i < items->size()) {
    const Kept& kept = (*items)[i];
    if (kept.object == item) {
      Py_INCREF(kept.wrapper);
      return kept.wrapper;
    }
  }
  return KeepItem(sequence, array, i, item);
}

// Releases the wrappers kept past `length` (an iteration ran to its end).
void ForgetItemsPast(ArrayObject* sequence, std::size_t length) {
  KeptItems* items = sequence->items;
  if (items == nullptr || items->size() <= length) return;
  KeptItems past(items->begin() + static_cast<std::ptrdiff_t>(length), items->end());
  items->resize(length);
  for (Kept& kept : past) ReleaseKept(kept.wrapper);
}

// The array the sequence stands for now (null for an unset member).
inline Any* ArrayNow(const ArrayObject* sequence) noexcept {
  if (sequence->owner == nullptr) return sequence->held;
  return Pyrm::ArrayMember::Load(
      *static_cast<Any* const*>(sequence->field->Address(sequence->owner)));
}

// The end of an iteration: the sequence is released by the iterator, and
// keeps from now on the wrappers it gives, none past `length`.
PyObject* EndIteration(IteratorObject* self, ArrayObject* sequence, std::size_t length) {
  Hold(self, nullptr);
  sequence->iterated = true;
  Owned done(self->sequence);  // released last: it may be the sequence's last reference
  self->sequence = nullptr;
  ForgetItemsPast(sequence, length);
  return nullptr;  // StopIteration, set by the caller
}

PyObject* IteratorNext(PyObject* object) {
  auto* self = reinterpret_cast<IteratorObject*>(object);
  if (self->sequence == nullptr) return nullptr;
  auto* sequence = reinterpret_cast<ArrayObject*>(self->sequence);
  try {
    // The item is converted while the iterator holds its array: Python code
    // run meanwhile (a collection) may replace the member.
    Hold(self, ArrayNow(sequence));
    if (sequence->kind == ItemKind::Objects) {  // the common case, without the dispatch
      const std::size_t length =
          self->array != nullptr ? ObjectItems::Of(self->array).GetLength() : 0;
      if (self->next >= length) return EndIteration(self, sequence, length);
      const std::size_t i = self->next++;
      if (sequence->iterated) return KeptItem(sequence, self->array, i);
      return Wrap(ObjectItems::Of(self->array).GetAnyAt(i));
    }
    const std::size_t length = LengthOf(self->array);
    if (self->next >= length) return EndIteration(self, sequence, length);
    return WithItems(
        sequence, [&](auto& items) -> PyObject* { return items.Get(self->array, self->next++); });
  } catch (...) {
    return RaiseCurrent();
  }
}

// What is left, for list(iter(a)) and the like.
PyObject* IteratorLengthHint(PyObject* object, PyObject*) {
  auto* self = reinterpret_cast<IteratorObject*>(object);
  if (self->sequence == nullptr) return PyLong_FromLong(0);
  try {
    const std::size_t length =
        LengthOf(Current(reinterpret_cast<const ArrayObject*>(self->sequence)).get());
    return PyLong_FromSize_t(length > self->next ? length - self->next : 0);
  } catch (...) {
    return RaiseCurrent();
  }
}

PyMethodDef kIteratorMethods[] = {
    {"__length_hint__", IteratorLengthHint, METH_NOARGS, "The number of items left."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot kIteratorSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(IteratorDealloc)},
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(IteratorNext)},
    {Py_tp_methods, kIteratorMethods},
    {0, nullptr},
};

PyType_Spec kIteratorSpec = {
    "kel.pyrm._ArrayIterator",
    sizeof(IteratorObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    kIteratorSlots,
};

PyMethodDef kMethods[] = {
    {"append", Append, METH_O, "Appends an item."},
    {"extend", Extend, METH_O, "Appends the items of an iterable (all of them, or none on error)."},
    {"insert", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Insert)), METH_FASTCALL,
     "insert(index, item): inserts an item before index."},
    {"pop", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Pop)), METH_FASTCALL,
     "pop(index=-1): removes and returns the item at index."},
    {"remove", Remove, METH_O, "Removes the first item equal to the value (ValueError if none)."},
    {"index", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Index)), METH_FASTCALL,
     "index(value, start=0, stop=len): the first index of an item equal to value."},
    {"count", Count, METH_O, "The number of items equal to the value."},
    {"clear", Clear, METH_NOARGS, "Removes every item."},
    {"reverse", Reverse, METH_NOARGS, "Reverses the items in place."},
    {"__copy__", Copy, METH_NOARGS,
     "A deep copy (the clone of the object model): an array of the same type that no field "
     "holds."},
    {"__deepcopy__", Copy, METH_O, "The same deep copy as __copy__."},
    {"__reduce__", Reduce, METH_NOARGS,
     "pickle gives an array of the same type that no field holds."},
    {"__class_getitem__", Py_GenericAlias, METH_O | METH_CLASS,
     "kel.pyrm.Array[T], for annotations."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot kSlots[] = {
    {Py_tp_doc,
     const_cast<char*>("A live, typed sequence over an array of the object model: the array of "
                       "a field (an unset one reads as empty and is made on the first change) or "
                       "a boxed array. Items of the wrong type are refused with TypeError; a "
                       "change that fails changes nothing. Slices read as lists.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(Dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(Repr)},
    {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
    {Py_tp_richcompare, reinterpret_cast<void*>(RichCompare)},
    {Py_tp_iter, reinterpret_cast<void*>(Iterate)},
    {Py_tp_methods, kMethods},
    {Py_sq_length, reinterpret_cast<void*>(Length)},
    {Py_sq_item, reinterpret_cast<void*>(Item)},
    {Py_sq_contains, reinterpret_cast<void*>(Contains)},
    {Py_sq_inplace_concat, reinterpret_cast<void*>(InPlaceConcat)},
    {Py_mp_length, reinterpret_cast<void*>(Length)},
    {Py_mp_subscript, reinterpret_cast<void*>(Subscript)},
    {Py_mp_ass_subscript, reinterpret_cast<void*>(AssignSubscript)},
    {0, nullptr},
};

// Made by the binding only (Python cannot call it): each stands for an
// array or a member.
PyType_Spec kSpec = {
    "kel.pyrm.Array",
    sizeof(ArrayObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_SEQUENCE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    kSlots,
};

}  // namespace

PyObject* WrapArray(Pyrm::Any* array) {
  if (array == nullptr) Py_RETURN_NONE;
  const Pyrm::Type* type = array->_GetType();
  if (type == nullptr || type->GetKind() != Pyrm::TypeKind::Array) {
    return PyErr_Format(PyExc_TypeError, "not an array: a value of type %s",
                        type != nullptr ? type->GetName() : "(unknown)");
  }
  return NewArray(nullptr, nullptr, array, static_cast<const Pyrm::ArrayType*>(type));
}

PyObject* WrapArrayMember(const Pyrm::FieldInfo& field, Pyrm::DataObject* object) {
  if (!Pyrm::IsArrayKind(field.kind) || field.type == nullptr ||
      field.type->GetKind() != Pyrm::TypeKind::Array) {
    return PyErr_Format(PyExc_TypeError, "%s is not an array field of a known array type",
                        field.name);
  }
  return NewArray(object, &field, nullptr, static_cast<const Pyrm::ArrayType*>(field.type));
}

Strob::Ref<Pyrm::Any> MakeArray(const Pyrm::ArrayType& type, PyObject* iterable, const char* what) {
  const ItemKind kind = KindOf(&type);
  if (kind == ItemKind::None) {
    PyErr_Format(PyExc_TypeError, "%s: no Python form for an array of type %s", what,
                 type.GetName());
    return {};
  }
  try {
    return Dispatch(&type, kind, what, [&](auto& items) -> Ref<Any> {
      using Items = std::decay_t<decltype(items)>;
      ValuesOf<Items> values;
      const ArrayObject* source = AsArray(iterable);
      if (source != nullptr && source->type == &type) {  // the same array class: items as held
        Ref<Any> array = Current(source);
        const std::size_t length = LengthOf(array.get());
        values.reserve(length);
        for (std::size_t i = 0; i < length; ++i) values.push_back(Items::At(array.get(), i));
      } else if (Collect(items, iterable, values, what) < 0) {
        return {};
      }
      Ref<Any> made(type.CreateInstance());
      if (!made) {
        PyErr_Format(PyExc_TypeError, "%s: no array class of %s is loaded", what, type.GetName());
        return {};
      }
      Items::Splice(made.get(), 0, 0, values);
      return made;
    });
  } catch (...) {
    RaiseCurrent();
    return {};
  }
}

bool GetArrayOf(PyObject* object, Strob::Ref<Pyrm::Any>& array) {
  const ArrayObject* self = AsArray(object);
  if (self == nullptr) return false;
  try {
    array = Current(self);
  } catch (...) {  // not reached: the member was checked to be an array when wrapped
    array.reset();
  }
  return true;
}

int GetArrayValueOf(PyObject* object, Strob::Ref<Pyrm::Any>& array) {
  const ArrayObject* self = AsArray(object);
  if (self == nullptr) return 0;
  try {
    array = Current(self);
    if (!array && !(array = Empty(self))) return -1;
  } catch (...) {
    RaiseCurrent();
    return -1;
  }
  return 1;
}

int InitArrays(PyObject* module) {
  gState.arrayType = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&kSpec));
  if (gState.arrayType == nullptr) return -1;
  gState.arrayIterator = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&kIteratorSpec));
  if (gState.arrayIterator == nullptr) return -1;
  if (PyModule_AddObjectRef(module, "_Array", reinterpret_cast<PyObject*>(gState.arrayType)) < 0) {
    return -1;
  }
  gState.box = PyObject_GetAttrString(module, "_box");  // added by InitValues, before
  if (gState.box == nullptr) return -1;
  // isinstance(a, collections.abc.MutableSequence) holds, as for a list.
  Owned base(ImportAttribute("collections.abc", "MutableSequence"));
  if (base.p == nullptr) return -1;
  Owned registered(
      PyObject_CallMethod(base.p, "register", "O", reinterpret_cast<PyObject*>(gState.arrayType)));
  if (registered.p == nullptr) return -1;
  return 0;
}

}  // namespace Python
}  // namespace Kel
