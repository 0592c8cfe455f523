// Construction and attribute access of data and fault wrappers: keyword
// construction, fields read and written through their getsets, and the
// closest field named when an attribute or keyword is unknown.
#include <string>
#include <vector>

#include "Names.h"
#include "Objects.h"
#include "pyrm/NameMatch.h"

namespace Kel {
namespace Python {
namespace {

// Raises `error` (AttributeError, or TypeError for a keyword) naming the
// closest field.
PyObject* NoSuchField(PyTypeObject* type, PyObject* name, PyObject* error = PyExc_AttributeError) {
  const ClassData* data = DataOf(type);
  const char* wanted = NameText(name, "an attribute name");
  if (data == nullptr || wanted == nullptr) {
    PyErr_Clear();
    PyErr_Format(error, "'%.200s' object has no attribute %R", type->tp_name, name);
    return nullptr;
  }
  try {
    Pyrm::NameMatcher matcher(wanted, 1);
    const std::size_t count = data->type->GetAllFieldCount();
    for (std::size_t i = 0; i < count; ++i) {
      matcher.Offer(AttributeName(data->type->GetAllField(i).name));
    }
    const std::vector<std::string> best = matcher.Best();
    if (best.empty()) {
      PyErr_Format(error, "%s has no field %R", data->name.c_str(), name);
    } else {
      PyErr_Format(error, "%s has no field %R; did you mean '%s'?", data->name.c_str(), name,
                   best[0].c_str());
    }
  } catch (...) {
    return RaiseCurrent();
  }
  return nullptr;
}

// ---- Fields --------------------------------------------------------------

// Whether `type` is `base` or derives from it (PyType_IsSubtype, inline:
// own fields first, then a scan of the MRO, which holds the few classes of
// a made class's chain).
inline bool DerivesFrom(PyTypeObject* type, PyTypeObject* base) {
  if (type == base) return true;
  PyObject* mro = type->tp_mro;
  if (mro == nullptr) return PyType_IsSubtype(type, base) != 0;
  PyObject* const* classes = &PyTuple_GET_ITEM(mro, 0);
  const Py_ssize_t count = PyTuple_GET_SIZE(mro);
  for (Py_ssize_t i = 1; i < count; ++i) {
    if (classes[i] == reinterpret_cast<PyObject*>(base)) return true;
  }
  return false;
}

// The field getset `descriptor` (found on the class chain of `type`), when
// it is one of the made classes' and an object of class `type` is of that
// class; null otherwise. Only then may its accessors be called directly:
// a Python subclass's attribute can hold any class's getset (another made
// class's field, a function's __code__), whose functions expect their own
// object. A made class is immutable, and its chain holds only its fields.
inline const PyGetSetDef* FieldOf(PyTypeObject* type, PyObject* descriptor) {
  if (descriptor == nullptr || !Py_IS_TYPE(descriptor, &PyGetSetDescr_Type)) return nullptr;
  PyTypeObject* owner = PyDescr_TYPE(descriptor);
  if (owner->tp_dealloc != &DataDealloc && owner->tp_dealloc != &FaultDealloc) return nullptr;
  if (type->tp_dealloc != owner->tp_dealloc && !DerivesFrom(type, owner)) return nullptr;
  return reinterpret_cast<PyGetSetDescrObject*>(descriptor)->d_getset;
}

// The getset of the field named `name` (a str, as attribute access passes
// it) of an object of class `type`, or null. A made class's only getsets
// are its fields' (its other attributes are Exception's or a Python
// subclass's, defined by classes that are not made ones); their functions
// are the field kind's accessors (MemberFunctionsOf), the closure the field.
inline const PyGetSetDef* OwnField(PyTypeObject* type, PyObject* name) {
  return FieldOf(type, _PyType_Lookup(type, name));
}

// ---- Construction ----------------------------------------------------------

template <bool Fault>
PyObject* New(PyTypeObject* cls, PyObject*, PyObject*) {
  const ClassData* data = DataToBuild(cls);
  if (data == nullptr) return nullptr;
  Strob::Ref<Pyrm::DataObject> object;
  try {
    object.reset(data->type->CreateInstance());
  } catch (...) {
    return RaiseCurrent();
  }
  if (!object) {
    PyErr_Format(PyExc_TypeError, "%s is abstract: make one of its derived classes",
                 data->name.c_str());
    return nullptr;
  }
  return NewWrapper(cls, object.get(), Fault);
}

int RefusePositional(PyObject* self, Py_ssize_t count) {
  PyErr_Format(PyExc_TypeError, "%s() takes keyword arguments only (%zd positional given)",
               Py_TYPE(self)->tp_name, count);
  return -1;
}

// Stores one keyword argument in its field.
inline int SetKeyword(PyObject* self, PyObject* key, PyObject* value) {
  const PyGetSetDef* field = OwnField(Py_TYPE(self), key);
  if (field == nullptr) {
    NoSuchField(Py_TYPE(self), key, PyExc_TypeError);
    return -1;
  }
  return field->set(self, value, field->closure);
}

template <bool Fault>
int Init(PyObject* self, PyObject* args, PyObject* kwargs) {
  if (PyTuple_GET_SIZE(args) != 0) return RefusePositional(self, PyTuple_GET_SIZE(args));
  if (kwargs == nullptr) return 0;
  Py_ssize_t position = 0;
  PyObject* key;
  PyObject* value;
  while (PyDict_Next(kwargs, &position, &key, &value)) {
    if (SetKeyword(self, key, value) < 0) return -1;
  }
  return 0;
}

// Calling a made class: tp_new then tp_init, as type.__call__ does, with
// the keywords as the call passed them (no dict made). Only the made class
// itself calls this (tp_vectorcall is not inherited): a Python subclass is
// called the generic way, its own __new__ and __init__ included.
template <bool Fault>
PyObject* Construct(PyObject* callable, PyObject* const* args, std::size_t flags, PyObject* names) {
  PyObject* self = New<Fault>(reinterpret_cast<PyTypeObject*>(callable), nullptr, nullptr);
  if (self == nullptr) return nullptr;
  const Py_ssize_t positional = PyVectorcall_NARGS(flags);
  if (positional != 0) {
    RefusePositional(self, positional);
    Py_DECREF(self);
    return nullptr;
  }
  const Py_ssize_t count = names != nullptr ? PyTuple_GET_SIZE(names) : 0;
  for (Py_ssize_t i = 0; i < count; ++i) {
    if (SetKeyword(self, PyTuple_GET_ITEM(names, i), args[i]) < 0) {
      Py_DECREF(self);
      return nullptr;
    }
  }
  return self;
}

// ---- Attribute access ------------------------------------------------------

template <bool Fault>
PyObject* GetAttribute(PyObject* self, PyObject* name) {
  // A getset first (a field's, or Exception's): a data descriptor, which
  // the generic lookup would call just so when it is of a class of self's.
  // Every getset along a made class's chain is (the class is immutable); a
  // Python subclass's may be another class's, which goes the generic way
  // and is refused there.
  PyTypeObject* type = Py_TYPE(self);
  PyObject* descriptor = _PyType_Lookup(type, name);
  if (descriptor != nullptr && Py_IS_TYPE(descriptor, &PyGetSetDescr_Type) &&
      (type->tp_dealloc == (Fault ? &FaultDealloc : &DataDealloc) ||
       DerivesFrom(type, PyDescr_TYPE(descriptor)))) {
    const PyGetSetDef* def = reinterpret_cast<PyGetSetDescrObject*>(descriptor)->d_getset;
    if (def->get != nullptr) return def->get(self, def->closure);
  }
  PyObject* value = PyObject_GenericGetAttr(self, name);
  if (value != nullptr || !PyErr_ExceptionMatches(PyExc_AttributeError)) return value;
  if (PyUnicode_Check(name) && _PyType_Lookup(Py_TYPE(self), name) != nullptr) return nullptr;
  PyErr_Clear();
  return NoSuchField(Py_TYPE(self), name);
}

template <bool Fault>
int SetAttribute(PyObject* self, PyObject* name, PyObject* value) {
  if (const PyGetSetDef* field = OwnField(Py_TYPE(self), name)) {
    return field->set(self, value, field->closure);
  }
  if (value != nullptr && PyType_Check(value) && PyUnicode_Check(name) &&
      PyUnicode_CompareWithASCIIString(name, "__class__") == 0) {
    // The fields of another made class would reach this object's memory as
    // the wrong C++ class: only a Python subclass of its own class will do.
    auto* cls = reinterpret_cast<PyTypeObject*>(value);
    const ClassData* wanted = DataOf(cls);
    const ClassData* own = DataOf(Py_TYPE(self));
    if (wanted != nullptr && CheckBases(cls) < 0) return -1;
    if (wanted == nullptr || own == nullptr || wanted->type != own->type) {
      PyErr_Format(PyExc_TypeError, "the class of a %s object cannot change to %s",
                   Py_TYPE(self)->tp_name, reinterpret_cast<PyTypeObject*>(value)->tp_name);
      return -1;
    }
  }
  if constexpr (Fault) {
    // Exceptions keep a dict (tracebacks' notes live there): names with a
    // leading underscore may go to it, others must be fields.
    if (PyUnicode_Check(name) &&
        (PyUnicode_GET_LENGTH(name) == 0 || PyUnicode_READ_CHAR(name, 0) != '_') &&
        _PyType_Lookup(Py_TYPE(self), name) == nullptr) {
      NoSuchField(Py_TYPE(self), name);
      return -1;
    }
  }
  if (PyObject_GenericSetAttr(self, name, value) == 0) return 0;
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
  if (PyUnicode_Check(name) && _PyType_Lookup(Py_TYPE(self), name) != nullptr) return -1;
  PyErr_Clear();
  NoSuchField(Py_TYPE(self), name);
  return -1;
}

}  // namespace

vectorcallfunc ConstructorOf(bool fault) { return fault ? &Construct<true> : &Construct<false>; }

void AddAttributeSlots(std::vector<PyType_Slot>& slots, bool fault) {
  if (fault) {
    slots.push_back({Py_tp_new, reinterpret_cast<void*>(&New<true>)});
    slots.push_back({Py_tp_init, reinterpret_cast<void*>(&Init<true>)});
    slots.push_back({Py_tp_getattro, reinterpret_cast<void*>(&GetAttribute<true>)});
    slots.push_back({Py_tp_setattro, reinterpret_cast<void*>(&SetAttribute<true>)});
  } else {
    slots.push_back({Py_tp_new, reinterpret_cast<void*>(&New<false>)});
    slots.push_back({Py_tp_init, reinterpret_cast<void*>(&Init<false>)});
    slots.push_back({Py_tp_getattro, reinterpret_cast<void*>(&GetAttribute<false>)});
    slots.push_back({Py_tp_setattro, reinterpret_cast<void*>(&SetAttribute<false>)});
  }
}

}  // namespace Python
}  // namespace Kel
