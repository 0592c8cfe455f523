// kel.pyrm.MoRef: a reference to a managed object (its type and value, the
// identifier), over a Pyrm::MoRef. Like the data wrappers it holds one
// reference on its C++ object and is the one Python object of that object
// while it lives, so a field's MoRef changed through Python changes the
// field. Compared by value; mutable, so unhashable.
#include <string>
#include <unordered_map>
#include <vector>

#include "Plain.h"
#include "pyrm/NameMatch.h"

namespace Kel {
namespace Python {

namespace {

// Layout of each Python MoRef; `moRef` is the reference taken in NewWrapper and dropped in
// Dealloc, and it is never replaced while the wrapper lives.
struct MoRefObject {
  PyObject_HEAD Pyrm::MoRef* moRef;  // one counted reference
};

// The live wrappers by their object (GIL-protected).
std::unordered_map<const Pyrm::MoRef*, PyObject*>& Wrappers() {
  // Created on first use and never deleted, so the registry outlives every wrapper.
  if (gState.moRefWrappers == nullptr) {
    gState.moRefWrappers = new std::unordered_map<const Pyrm::MoRef*, PyObject*>();
  }
  return *gState.moRefWrappers;
}

// No type check: callers must already know `self` is a MoRef instance; UnwrapMoRefObject is the
// checked form.
Pyrm::MoRef* Of(PyObject* self) { return reinterpret_cast<MoRefObject*>(self)->moRef; }

// A new wrapper of `moRef`, taking one reference; registered.
PyObject* NewWrapper(PyTypeObject* type, Pyrm::MoRef* moRef) {
  auto& wrappers = Wrappers();
  try {
    // Room for the new entry is reserved before anything is allocated or counted, so a failure
    // here leaves nothing to undo.
    wrappers.reserve(wrappers.size() + 1);
  } catch (...) {
    return RaiseCurrent();
  }
  // On allocation failure the MoRef's count is untouched and the Python error is already set.
  PyObject* self = type->tp_alloc(type, 0);
  if (self == nullptr) return nullptr;
  moRef->IncRef();
  reinterpret_cast<MoRefObject*>(self)->moRef = moRef;
  // emplace keeps an existing entry for the same key, so a wrapper already registered for `moRef`
  // stays the one WrapMoRef returns.
  wrappers.emplace(moRef, self);  // reserved: does not throw
  return self;
}

// Unregisters only when the entry is this very wrapper, so a wrapper that never won the registry
// slot cannot remove another's; then it drops the C++ reference and, as instances of a heap type
// must, the type reference.
void Dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  Pyrm::MoRef* moRef = Of(self);
  // Guarded so that an object whose `moRef` was never set is freed without touching the registry.
  if (moRef != nullptr) {
    auto& wrappers = Wrappers();
    auto found = wrappers.find(moRef);
    if (found != wrappers.end() && found->second == self) wrappers.erase(found);
    moRef->DecRef();
  }
  type->tp_free(self);
  Py_DECREF(type);
}

// A keyword that was not given is null here and leaves `out` empty, so a missing type= or value=
// means ''.
int TextArgument(PyObject* value, std::string& out, const char* what) {
  return value == nullptr ? 0 : Convert(value, out, Where(what));
}

PyObject* New(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // tp_new always receives a tuple, so the size is read unchecked; any positional argument is
  // refused.
  if (PyTuple_GET_SIZE(args) != 0) {
    PyErr_SetString(PyExc_TypeError,
                    "kel.pyrm.MoRef() takes keyword arguments only: type=..., value=...");
    return nullptr;
  }
  // Keywords by hand, for the closest name in the error.
  PyObject* typeName = nullptr;
  PyObject* value = nullptr;
  PyObject* key = nullptr;
  PyObject* given = nullptr;
  // Each key of a keywords dict is a str and appears once, so the later text conversion sees at
  // most one value per part.
  for (Py_ssize_t at = 0; kwargs != nullptr && PyDict_Next(kwargs, &at, &key, &given);) {
    if (PyUnicode_CompareWithASCIIString(key, "type") == 0) {
      typeName = given;
    } else if (PyUnicode_CompareWithASCIIString(key, "value") == 0) {
      value = given;
    } else {
      const char* name = PyUnicode_AsUTF8(key);
      if (name == nullptr) return nullptr;
      std::string hint;
      try {
        // Only the two accepted names are offered, so any hint names one of them.
        Pyrm::NameMatcher matcher(name, 1);
        matcher.Offer("type");
        matcher.Offer("value");
        std::vector<std::string> best = matcher.Best();
        if (!best.empty()) hint = "; did you mean '" + best.front() + "'?";
      } catch (...) {
        return RaiseCurrent();
      }
      return PyErr_Format(PyExc_TypeError,
                          "kel.pyrm.MoRef() got an unexpected keyword argument '%s'%s", name,
                          hint.c_str());
    }
  }
  // Both parts are converted before the C++ object is made, so a bad argument creates nothing.
  std::string typeText, valueText;
  if (TextArgument(typeName, typeText, "kel.pyrm.MoRef.type") < 0 ||
      TextArgument(value, valueText, "kel.pyrm.MoRef.value") < 0) {
    return nullptr;
  }
  // Keeps the new MoRef alive until NewWrapper has taken the wrapper's own reference.
  Strob::Ref<Pyrm::MoRef> moRef;
  try {
    moRef = new Pyrm::MoRef(typeText, valueText);
  } catch (...) {
    return RaiseCurrent();
  }
  return NewWrapper(type, moRef.get());
}

// The Python `value` attribute reads and writes the MoRef's identifier (GetId and SetId).
PyObject* GetTypeName(PyObject* self, void*) { return ToPythonOf(Of(self)->GetTypeName()); }
PyObject* GetValue(PyObject* self, void*) { return ToPythonOf(Of(self)->GetId()); }

// Shared by both setters: deletion raises AttributeError, a value that fails conversion returns -1
// with Convert's error, and a C++ exception from the setter becomes a Python error.
int SetPart(PyObject* self, PyObject* value, bool typePart) {
  const char* what = typePart ? "kel.pyrm.MoRef.type" : "kel.pyrm.MoRef.value";
  if (value == nullptr) {
    PyErr_Format(PyExc_AttributeError, "%s cannot be deleted", what);
    return -1;
  }
  std::string text;
  if (Convert(value, text, Where(what)) < 0) return -1;
  try {
    if (typePart) {
      Of(self)->SetTypeName(text);
    } else {
      Of(self)->SetId(text);
    }
  } catch (...) {
    return RaiseCurrentInt();
  }
  return 0;
}
int SetTypeName(PyObject* self, PyObject* value, void*) { return SetPart(self, value, true); }
int SetValue(PyObject* self, PyObject* value, void*) { return SetPart(self, value, false); }

// Each step runs only when the one before succeeded; the Py_XDECREFs release whichever objects
// exist, so any failure returns null with its error set. With %R the parts print quoted, as
// kel.pyrm.MoRef(type='VirtualMachine', value='vm-42').
PyObject* Repr(PyObject* self) {
  PyObject* type = GetTypeName(self, nullptr);
  PyObject* value = type != nullptr ? GetValue(self, nullptr) : nullptr;
  PyObject* text = value != nullptr
                       ? PyUnicode_FromFormat("kel.pyrm.MoRef(type=%R, value=%R)", type, value)
                       : nullptr;
  Py_XDECREF(value);
  Py_XDECREF(type);
  return text;
}

// "VirtualMachine:vm-42", as C++ prints it.
PyObject* Str(PyObject* self) {
  PyObject* type = GetTypeName(self, nullptr);
  PyObject* value = type != nullptr ? GetValue(self, nullptr) : nullptr;
  // %U needs str objects, which both getters return on success.
  PyObject* text = value != nullptr ? PyUnicode_FromFormat("%U:%U", type, value) : nullptr;
  Py_XDECREF(value);
  Py_XDECREF(type);
  return text;
}

// Only == and != between two MoRefs are answered; anything else returns NotImplemented, so Python
// falls back to identity for == and raises TypeError for ordering.
PyObject* RichCompare(PyObject* self, PyObject* other, int op) {
  if ((op != Py_EQ && op != Py_NE) || UnwrapMoRefObject(other) == nullptr) {
    Py_RETURN_NOTIMPLEMENTED;
  }
  const bool equal = Of(self)->SameValue(*Of(other));
  // For != the value comparison is inverted: two equal MoRefs give equal == false, which is False.
  return PyBool_FromLong(equal == (op == Py_EQ));
}

// copy.copy and copy.deepcopy: a new MoRef (it holds nothing to share).
PyObject* Copy(PyObject* self, PyObject*) {
  Strob::Ref<Pyrm::MoRef> moRef;
  try {
    moRef = new Pyrm::MoRef(*Of(self));
  } catch (...) {
    return RaiseCurrent();
  }
  return NewWrapper(Py_TYPE(self), moRef.get());
}

// pickle: kel.pyrm.MoRef(type=..., value=...) again, through a private
// function of the module.
PyObject* Reduce(PyObject* self, PyObject*) {
  // Pickle calls gState.rebuild(type, value), which InitMoRef must have set.
  PyObject* type = GetTypeName(self, nullptr);
  PyObject* value = type != nullptr ? GetValue(self, nullptr) : nullptr;
  PyObject* result =
      value != nullptr ? Py_BuildValue("(O(OO))", gState.rebuild, type, value) : nullptr;
  Py_XDECREF(value);
  Py_XDECREF(type);
  return result;
}

// Goes through New with keyword arguments, so an unpickled MoRef is checked exactly as a
// constructor call.
PyObject* Rebuild(PyObject*, PyObject* args) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  if (!PyArg_ParseTuple(args, "OO:_moref", &type, &value)) return nullptr;
  PyObject* noArgs = PyTuple_New(0);
  PyObject* kwargs =
      noArgs != nullptr ? Py_BuildValue("{sOsO}", "type", type, "value", value) : nullptr;
  PyObject* result = kwargs != nullptr ? New(gState.moRefType, noArgs, kwargs) : nullptr;
  Py_XDECREF(kwargs);
  Py_XDECREF(noArgs);
  return result;
}

PyGetSetDef kGetSets[] = {
    {"type", GetTypeName, SetTypeName, "The managed object's type (str).", nullptr},
    {"value", GetValue, SetValue, "The managed object's identifier (str).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// __deepcopy__ is METH_O because copy.deepcopy passes its memo; Copy ignores it.
PyMethodDef kMethods[] = {
    {"__copy__", Copy, METH_NOARGS, nullptr},
    {"__deepcopy__", Copy, METH_O, nullptr},
    {"__reduce__", Reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// A file-level definition, because the function object made from it keeps a pointer to it.
PyMethodDef kRebuild = {"_moref", Rebuild, METH_VARARGS, nullptr};

// The "--" line gives the class its text signature for inspect; PyObject_HashNotImplemented makes
// hash() raise TypeError.
PyType_Slot kSlots[] = {
    {Py_tp_doc,
     const_cast<char*>("MoRef(*, type='', value='')\n--\n\n"
                       "A reference to a managed object: its type and its identifier (value).\n"
                       "Compared by value; mutable, so not hashable.")},
    {Py_tp_new, reinterpret_cast<void*>(New)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(Repr)},
    {Py_tp_str, reinterpret_cast<void*>(Str)},
    {Py_tp_richcompare, reinterpret_cast<void*>(RichCompare)},
    {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
    {Py_tp_getset, kGetSets},
    {Py_tp_methods, kMethods},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE the class cannot be subclassed, so the exact type tests in
// UnwrapMoRefObject cover every instance.
PyType_Spec kSpec = {"kel.pyrm.MoRef", sizeof(MoRefObject), 0, Py_TPFLAGS_DEFAULT, kSlots};

}  // namespace

Pyrm::MoRef* UnwrapMoRefObject(PyObject* object) {
  // Null before InitMoRef has run, and for any object whose type is not exactly the MoRef class.
  return gState.moRefType != nullptr && Py_TYPE(object) == gState.moRefType ? Of(object) : nullptr;
}

// The pointer is cast unchecked, so callers must pass a MoRef. A registered wrapper is returned
// with a new reference, keeping one Python object per C++ object; null maps to None.
PyObject* WrapMoRef(Pyrm::DataObject* moRef) {
  if (moRef == nullptr) Py_RETURN_NONE;
  auto* typed = static_cast<Pyrm::MoRef*>(moRef);
  auto& wrappers = Wrappers();
  auto found = wrappers.find(typed);
  if (found != wrappers.end()) {
    Py_INCREF(found->second);
    return found->second;
  }
  return NewWrapper(gState.moRefType, typed);
}

int InitMoRef(PyObject* module) {
  PyObject* type = PyType_FromSpec(&kSpec);
  if (type == nullptr) return -1;
  // No positional patterns: the registry gives pyrm.MoRef no fields, and
  // every class's __match_args__ are its fields (match type= and value=).
  PyObject* none = PyTuple_New(0);
  if (none == nullptr || PyObject_SetAttrString(type, "__match_args__", none) < 0) {
    Py_XDECREF(none);
    Py_DECREF(type);
    return -1;
  }
  Py_DECREF(none);
  // Kept even if a later step fails.
  gState.moRefType = reinterpret_cast<PyTypeObject*>(type);  // kept for the process's life
  PyObject* moduleName = PyModule_GetNameObject(module);
  if (moduleName == nullptr) return -1;
  // Giving the module's name makes it the function's __module__, so pickle can find `_moref` again
  // in this module.
  gState.rebuild = PyCFunction_NewEx(&kRebuild, nullptr, moduleName);
  Py_DECREF(moduleName);
  if (gState.rebuild == nullptr) return -1;
  // The module holds one reference, this file another for its life.
  Py_INCREF(gState.rebuild);
  // PyModule_AddObject takes the reference only on success, so on failure the extra one is dropped
  // and gState keeps its own.
  if (PyModule_AddObject(module, "_moref", gState.rebuild) < 0) {
    Py_DECREF(gState.rebuild);
    return -1;
  }
  return 0;
}

}  // namespace Python
}  // namespace Kel
