// Data objects and faults as Python objects: the wrappers' lifetime, the
// identity cache (one wrapper per C++ object while it lives), Wrap and
// UnwrapData, and the kept child of each wrapper (Wrappers.h).
//
// A wrapper holds one reference on its C++ object and nothing of Python's,
// so data wrappers need no cycle collection. Fault wrappers are exceptions
// (Exception's layout first, then the object) and are collected as
// exceptions are.
#include <cstddef>
#include <typeinfo>
#include <vector>

#include "Objects.h"
#include "PointerMap.h"
#include "pyrm/Builtins.h"
#include "structmember.h"

namespace Kel {
namespace Python {

namespace {

// The tables below live as long as the process and are never destroyed: a
// wrapper dying late in the interpreter's finalisation would otherwise
// probe freed storage.
// The identity cache: the live wrapper of each wrapped object (borrowed;
// a wrapper leaves it when it dies).
// The descriptors of the classes met, by their native type: a value's own
// _GetType() looks its descriptor up by name.
// The classes of data objects and faults by native type (borrowed from
// the classes made), so that wrapping one is a single lookup.

// How far WrapAndKeep follows a child's chain of kept wrappers.
constexpr int kKeptChainLimit = 8;

// How many blocks of dead wrappers are kept for new ones (gState.freeWrappers).
// A wrapper read through an array or a path and dropped at once is the
// common case, so that one block goes back and forth. None under the
// address sanitizer, which then sees every wrapper's block freed (a read of
// a dead wrapper is caught where it happens).
#if defined(__SANITIZE_ADDRESS__)
constexpr int kFreeWrapperLimit = 0;
#else
constexpr int kFreeWrapperLimit = 64;
#endif

// Whether an object of class `cls` is a plain DataWrapper block: a made
// data class, or a Python subclass adding neither a dict nor slots, whose
// blocks come from PyObject_Malloc and are not tracked by the collector.
inline bool IsPlainBlock(PyTypeObject* cls) {
  return (cls->tp_flags & Py_TPFLAGS_HAVE_GC) == 0 && cls->tp_basicsize == sizeof(DataWrapper) &&
         cls->tp_itemsize == 0;
}

void Forget(const Pyrm::Any* object, PyObject* wrapper) { gState.wrappers->Erase(object, wrapper); }

}  // namespace

// A dying wrapper leaves the identity cache before any Python code can run
// during its teardown (its weak references' callbacks, a kept child's own
// teardown): code that reads the object meanwhile gets a new wrapper, never
// this one. Wrap does the same for a Python subclass's wrapper, whose
// dictionary and slots CPython clears before this runs.
void DataDealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  auto* wrapper = reinterpret_cast<DataWrapper*>(self);
  Pyrm::DataObject* object = wrapper->object;
  wrapper->object = nullptr;
  if (object != nullptr) Forget(object, self);
  if (wrapper->weakrefs != nullptr) PyObject_ClearWeakRefs(self);
  if (object != nullptr) object->DecRef();
  // After the object: a kept child's object is then held by its wrapper
  // alone, and dies with it, one level at a time.
  PyObject* kept = wrapper->kept.wrapper;
  wrapper->kept = Kept{};
  ReleaseKept(kept);
  if (IsPlainBlock(type) && type->tp_free == &PyObject_Free &&
      gState.freeWrapperCount < kFreeWrapperLimit) {
    *reinterpret_cast<void**>(self) = gState.freeWrappers;
    gState.freeWrappers = self;
    ++gState.freeWrapperCount;
  } else {
    type->tp_free(self);
  }
  Py_DECREF(type);
}

void FaultDealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  if (Pyrm::DataObject* object = ObjectOf<true>(self)) {
    ObjectOf<true>(self) = nullptr;
    Forget(object, self);
    object->DecRef();
  }
  PyObject* kept = KeptOf<true>(self).wrapper;
  KeptOf<true>(self) = Kept{};
  ReleaseKept(kept);
  // Exception's own teardown (arguments, traceback, context), then free.
  reinterpret_cast<PyTypeObject*>(PyExc_BaseException)->tp_dealloc(self);
  Py_DECREF(type);
}

namespace {

int FaultTraverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  return reinterpret_cast<PyTypeObject*>(PyExc_BaseException)->tp_traverse(self, visit, arg);
}

PyMemberDef kDataMembers[] = {
    {"__weaklistoffset__", T_PYSSIZET, offsetof(DataWrapper, weakrefs), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

}  // namespace

// A new wrapper of class `cls` for `object`, in the identity cache.
PyObject* NewWrapper(PyTypeObject* cls, Pyrm::DataObject* object, bool fault) {
  PyObject* self;
  if (fault) {
    PyObject* empty = PyTuple_New(0);
    if (empty == nullptr) return nullptr;
    self = reinterpret_cast<PyTypeObject*>(PyExc_BaseException)->tp_new(cls, empty, nullptr);
    Py_DECREF(empty);
  } else if (IsPlainBlock(cls)) {
    // A made class (not a Python subclass with a dict): no need to zero
    // the whole block as tp_alloc does; a dead wrapper's block first.
    if (gState.freeWrappers != nullptr) {
      self = static_cast<PyObject*>(gState.freeWrappers);
      gState.freeWrappers = *static_cast<void**>(gState.freeWrappers);
      --gState.freeWrapperCount;
    } else {
      self = static_cast<PyObject*>(PyObject_Malloc(sizeof(DataWrapper)));
      if (self == nullptr) return PyErr_NoMemory();
    }
    PyObject_Init(self, cls);
    reinterpret_cast<DataWrapper*>(self)->weakrefs = nullptr;
    reinterpret_cast<DataWrapper*>(self)->kept = Kept{};
  } else {
    self = cls->tp_alloc(cls, 0);
  }
  if (self == nullptr) return nullptr;
  object->IncRef();
  if (fault) {
    ObjectOf<true>(self) = object;
  } else {
    ObjectOf<false>(self) = object;
  }
  try {
    gState.wrappers->Set(object, self);
  } catch (...) {
    Py_DECREF(self);
    return RaiseCurrent();
  }
  return self;
}

// The object of a data or fault wrapper, or null (no error set).
Pyrm::DataObject* DataOrNull(PyObject* object) {
  if (gState.dataRoot != nullptr && PyObject_TypeCheck(object, gState.dataRoot)) {
    return ObjectOf<false>(object);
  }
  if (gState.faultRoot != nullptr && PyObject_TypeCheck(object, gState.faultRoot)) {
    return ObjectOf<true>(object);
  }
  return nullptr;
}

void AddLifetimeSlots(std::vector<PyType_Slot>& slots, bool fault) {
  if (!fault) {
    slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(&DataDealloc)});
    slots.push_back({Py_tp_members, kDataMembers});
    return;
  }
  slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(&FaultDealloc)});
  slots.push_back({Py_tp_traverse, reinterpret_cast<void*>(&FaultTraverse)});
  slots.push_back(
      {Py_tp_clear,
       reinterpret_cast<void*>(reinterpret_cast<PyTypeObject*>(PyExc_BaseException)->tp_clear)});
}

PyObject* Wrap(Pyrm::Any* value) {
  if (value == nullptr) Py_RETURN_NONE;
  if (PyObject* wrapper = gState.wrappers->Find(value)) {
    // A wrapper whose last reference is gone is being torn down (Python
    // code run by its teardown reads the object again): it must not come
    // back, and a new wrapper takes its place in the cache.
    if (Py_REFCNT(wrapper) > 0) {
      Py_INCREF(wrapper);
      return wrapper;
    }
  }
  const std::type_info* info = &typeid(*value);
  if (PyObject* cls = gState.dataClasses->Find(info)) {
    // A data object or fault of a class met before: the common case.
    auto* type = reinterpret_cast<PyTypeObject*>(cls);
    return NewWrapper(type, static_cast<Pyrm::DataObject*>(value),
                      (type->tp_flags & Py_TPFLAGS_BASE_EXC_SUBCLASS) != 0);
  }
  try {
    Pyrm::Type* type = gState.types->Find(info);
    if (type == nullptr) {
      type = value->_GetType();
      gState.types->Set(info, type);
    }
    switch (type->GetKind()) {
      case Pyrm::TypeKind::DataObject: {
        auto* object = static_cast<Pyrm::DataObject*>(value);
        if (type == &Pyrm::Builtin::kMoRef) return WrapMoRef(object);
        Owned cls;
        cls.p = ClassOf(type);
        if (cls.p == nullptr) return nullptr;
        gState.dataClasses->Set(info, cls.p);  // classes live as long as the process
        return NewWrapper(reinterpret_cast<PyTypeObject*>(cls.p), object,
                          static_cast<Pyrm::DataObjectType*>(type)->IsFault());
      }
      case Pyrm::TypeKind::Array:
        return WrapArray(value);
      default:
        return WrapBoxed(value);
    }
  } catch (...) {
    return RaiseCurrent();
  }
}

PyObject* WrapAndKeep(PyObject* self, Kept& kept, Pyrm::Any* member) {
  PyObject* value = Wrap(member);
  if (value == nullptr || member == nullptr || Py_TYPE(value)->tp_dealloc != &DataDealloc) {
    return value;  // a Python subclass's wrapper, a fault, a MoRef, a boxed value or None
  }
  // Kept wrappers never form a loop (a cycle of C++ objects read through
  // Python would otherwise keep its wrappers alive after C++ broke it):
  // a child whose chain of kept wrappers leads back here, or runs longer
  // than a few links, is not kept.
  PyObject* link = value;
  for (int steps = 0; link != nullptr; ++steps) {
    if (link == self || steps == kKeptChainLimit) return value;
    link = KeptOf<false>(link).wrapper;
  }
  PyObject* before = kept.wrapper;
  Py_INCREF(value);
  kept = Kept{member, value};
  ReleaseKept(before);  // last: a weak reference's callback may run
  return value;
}

void ReleaseKept(PyObject* wrapper) {
  // A kept wrapper is of a made data class. One about to die gives up its
  // own kept wrapper first, released by the next turn: a chain of kept
  // wrappers dies in a loop, not by recursion.
  while (wrapper != nullptr) {
    PyObject* next = nullptr;
    if (Py_REFCNT(wrapper) == 1) {
      Kept& kept = KeptOf<false>(wrapper);
      next = kept.wrapper;
      kept = Kept{};
    }
    Py_DECREF(wrapper);
    wrapper = next;
  }
}

Pyrm::DataObject* UnwrapData(PyObject* object, const char* what) {
  if (Pyrm::DataObject* data = DataOrNull(object)) return data;
  PyErr_Format(PyExc_TypeError, "%s must be a kel data object, not %.200s", what,
               Py_TYPE(object)->tp_name);
  return nullptr;
}

std::size_t WrapperCount() { return gState.wrappers->Size(); }

}  // namespace Python
}  // namespace Kel
