// Values of `any` members and items. A plain value boxed in C++
// (Pyrm::Boxed<T>) reads as its natural Python value, of a class that
// remembers the box (kel.BoxedInt(int, kel.Boxed) with .box_type "short"),
// so that writing back what was read keeps the box; a boxed bool reads as
// a plain bool (bool has no subclasses) and a plain bool boxes as "bool"
// again. Plain Python values take the natural box (int -> long, float ->
// double, str -> string, bytes -> binary, an aware datetime -> dateTime);
// kel.box(type_name, value) picks another, an array type too ("int[]").
#include "pyrm/Boxed.h"

#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Plain.h"
#include "pyrm/NameMatch.h"

namespace Kel {
namespace Python {

// The boxed classes are written in kel/_boxed.py and taken by InitBoxed.

// The plain types that box, by their descriptors: kBoxes below, completed
// by InitBoxed into the state's table (the descriptors, their names).
struct Box {
  const char* name;        // the runtime's type name ("short")
  const Pyrm::Type* type;  // its descriptor
  PyObject** cls;          // the Python class of its values; null: bool
  Strob::Ref<Pyrm::Any> (*box)(PyObject* value, const Where& where);
  PyObject* (*unbox)(const Pyrm::Any* boxed);
  PyObject* interned;  // the name as str
};

struct BoxTable {
  std::vector<Box> boxes;
};

namespace {

template <class T>
Strob::Ref<Pyrm::Any> BoxAs(PyObject* value, const Where& where) {
  T got{};
  if (Convert(value, got, where) < 0) return Strob::Ref<Pyrm::Any>();
  try {
    return Strob::Ref<Pyrm::Any>(new Pyrm::Boxed<T>(got));
  } catch (...) {
    RaiseCurrent();
    return Strob::Ref<Pyrm::Any>();
  }
}

template <class T>
PyObject* UnboxAs(const Pyrm::Any* boxed) {
  return ToPythonOf(static_cast<const Pyrm::Boxed<T>*>(boxed)->value);
}

PyObject** ClassOfBox(const bool*) { return nullptr; }
PyObject** ClassOfBox(const signed char*) { return &gState.boxedInt; }
PyObject** ClassOfBox(const short*) { return &gState.boxedInt; }
PyObject** ClassOfBox(const int*) { return &gState.boxedInt; }
PyObject** ClassOfBox(const long*) { return &gState.boxedInt; }
PyObject** ClassOfBox(const float*) { return &gState.boxedFloat; }
PyObject** ClassOfBox(const double*) { return &gState.boxedFloat; }
PyObject** ClassOfBox(const std::string*) { return &gState.boxedStr; }
PyObject** ClassOfBox(const Pyrm::TypeName*) { return &gState.boxedStr; }
PyObject** ClassOfBox(const Pyrm::PropertyPath*) { return &gState.boxedStr; }
PyObject** ClassOfBox(const Pyrm::MethodName*) { return &gState.boxedStr; }
PyObject** ClassOfBox(const Pyrm::Uri*) { return &gState.boxedStr; }
PyObject** ClassOfBox(const Strob::System::DateTime*) { return &gState.boxedDateTime; }
PyObject** ClassOfBox(const std::vector<unsigned char>*) { return &gState.boxedBytes; }

const Box kBoxes[] = {
#define KEL_PYTHON_BOX(Kind, T) \
  {nullptr, nullptr, ClassOfBox(static_cast<const T*>(nullptr)), &BoxAs<T>, &UnboxAs<T>, nullptr},
    KEL_PYTHON_PLAIN_TYPES(KEL_PYTHON_BOX)
#undef KEL_PYTHON_BOX
};

// The table InitBoxed made.
const std::vector<Box>& Boxes() { return gState.boxTable->boxes; }

const Box* BoxOfType(const Pyrm::Type* type) {
  for (const Box& box : Boxes()) {
    if (box.type == type) return &box;
  }
  return nullptr;
}

const Box* BoxNamed(const char* name) {
  for (const Box& box : Boxes()) {
    if (std::strcmp(box.name, name) == 0) return &box;
  }
  return nullptr;
}
// The value of `boxed` as its Python form, remembering the box.
PyObject* Unbox(const Box& box, const Pyrm::Any* boxed) {
  // The class's instance and its box_type, without a Python frame.
  PyObject* made = nullptr;
  if (box.cls != nullptr && *box.cls == gState.boxedDateTime) {
    made = ToPythonOfClass(static_cast<const Pyrm::Boxed<Strob::System::DateTime>*>(boxed)->value,
                           gState.boxedDateTime);
  } else {
    PyObject* plain = box.unbox(boxed);
    if (plain == nullptr || box.cls == nullptr) return plain;
    made = PyObject_CallOneArg(*box.cls, plain);
    Py_DECREF(plain);
  }
  if (made != nullptr && PyObject_SetAttr(made, gState.boxTypeName, box.interned) < 0)
    Py_CLEAR(made);
  return made;
}

// "did you mean 'short'?" for an unknown box name.
std::string BoxHint(const char* name) {
  Pyrm::NameMatcher matcher(name, 1);
  for (const Box& box : Boxes()) matcher.Offer(box.name);
  std::vector<std::string> best = matcher.Best();
  return best.empty() ? std::string() : "; did you mean '" + best.front() + "'?";
}

std::string BoxNames() {
  std::string names;
  for (const Box& box : Boxes()) {
    names += names.empty() ? "" : ", ";
    names += box.name;
  }
  return names;
}

// kel.box("int[]", iterable): a new array of that type, as a live sequence.
PyObject* BoxArray(const char* name, PyObject* value) {
  const Pyrm::Type* type = nullptr;
  try {
    type = Pyrm::TypeRegistry::Find(name);
  } catch (...) {
    return RaiseCurrent();
  }
  if (type == nullptr || type->GetKind() != Pyrm::TypeKind::Array) {
    return PyErr_Format(PyExc_ValueError, "kel.box: unknown array type '%s'", name);
  }
  PyObject* what = PyUnicode_FromFormat("kel.box('%s')", name);
  if (what == nullptr) return nullptr;
  const char* whatText = PyUnicode_AsUTF8(what);
  Strob::Ref<Pyrm::Any> array =
      whatText != nullptr ? MakeArray(*static_cast<const Pyrm::ArrayType*>(type), value, whatText)
                          : Strob::Ref<Pyrm::Any>();
  Py_DECREF(what);
  return array != nullptr ? WrapArray(array.get()) : nullptr;
}

// _box(type_name, value)
PyObject* BoxFunction(PyObject*, PyObject* args) {
  const char* name = nullptr;
  PyObject* value = nullptr;
  if (!PyArg_ParseTuple(args, "sO:box", &name, &value)) return nullptr;
  const Box* box = BoxNamed(name);
  const std::size_t length = std::strlen(name);
  if (box == nullptr && length > 2 && std::strcmp(name + length - 2, "[]") == 0) {
    return BoxArray(name, value);
  }
  if (box == nullptr) {
    try {
      PyErr_Format(PyExc_ValueError, "kel.box: unknown box type '%s' (one of %s)%s", name,
                   BoxNames().c_str(), BoxHint(name).c_str());
    } catch (...) {
      return RaiseCurrent();
    }
    return nullptr;
  }
  PyObject* what = PyUnicode_FromFormat("kel.box('%s')", name);
  if (what == nullptr) return nullptr;
  const char* whatText = PyUnicode_AsUTF8(what);
  Strob::Ref<Pyrm::Any> boxed =
      whatText != nullptr ? box->box(value, Where(whatText)) : Strob::Ref<Pyrm::Any>();
  Py_DECREF(what);
  if (boxed == nullptr) return nullptr;
  return Unbox(*box, boxed.get());
}

// kel.box (python/kel/_api.py gives it its signature and documentation).
PyMethodDef kBox = {"_box", BoxFunction, METH_VARARGS, "Implementation of kel.box."};

}  // namespace

PyObject* WrapBoxed(Pyrm::Any* boxed) {
  if (boxed == nullptr) Py_RETURN_NONE;
  const Box* box = BoxOfType(boxed->_GetType());
  if (box == nullptr) {
    PyErr_Format(PyExc_TypeError, "a boxed value of type %s has no Python form",
                 boxed->_GetType() != nullptr ? boxed->_GetType()->GetName() : "(unknown)");
    return nullptr;
  }
  return Unbox(*box, boxed);
}

PyObject* PlainValue(Pyrm::Any* value) {
  const Box* box = value != nullptr ? BoxOfType(value->_GetType()) : nullptr;
  return box != nullptr ? box->unbox(value) : Wrap(value);
}

Strob::Ref<Pyrm::Any> AnyFromPython(PyObject* value, const Where& where) {
  using Result = Strob::Ref<Pyrm::Any>;
  if (value == Py_None) return Result();
  PyTypeObject* type = Py_TYPE(value);
  // Plain values first (the common case), then the remembered boxes.
  if (type == &PyLong_Type) return BoxAs<long>(value, where);
  if (type == &PyUnicode_Type) return BoxAs<std::string>(value, where);
  if (type == &PyFloat_Type) return BoxAs<double>(value, where);
  if (type == &PyBool_Type) return BoxAs<bool>(value, where);
  if (gState.boxed != nullptr &&
      PyObject_TypeCheck(value, reinterpret_cast<PyTypeObject*>(gState.boxed))) {
    PyObject* name = PyObject_GetAttrString(value, "box_type");
    if (name == nullptr) return Result();
    const char* text = NameText(name, "box_type");
    if (text == nullptr) PyErr_Clear();
    const Box* box = text != nullptr ? BoxNamed(text) : nullptr;
    if (box == nullptr) {
      where.Fail(PyExc_ValueError, "box_type %R is not a box type", name);
      Py_DECREF(name);
      return Result();
    }
    Py_DECREF(name);
    return box->box(value, where);
  }
  if (Pyrm::MoRef* moRef = UnwrapMoRefObject(value)) return Result(moRef);
  if (PyLong_Check(value)) return BoxAs<long>(value, where);
  if (PyUnicode_Check(value)) return BoxAs<std::string>(value, where);
  if (PyFloat_Check(value)) return BoxAs<double>(value, where);
  if (PyBytes_Check(value) || PyByteArray_Check(value) || PyMemoryView_Check(value)) {
    return BoxAs<std::vector<unsigned char>>(value, where);
  }
  if (IsDateTime(value)) {
    return BoxAs<Strob::System::DateTime>(value, where);
  }
  if (Pyrm::DataObject* data = UnwrapData(value, "value")) return Result(data);
  PyErr_Clear();
  Result array;
  switch (GetArrayValueOf(value, array)) {
    case 1:
      return array;  // an unset member's: an empty array of its type
    case -1:
      return Result();
    default:
      break;
  }
  if (PyList_Check(value) || PyTuple_Check(value)) {
    where.Fail(PyExc_TypeError,
               "a %s has no type of its own to hold; make the array with kel.box('int[]', "
               "...) or take a live sequence of the type",
               type->tp_name);
    return Result();
  }
  where.Fail(PyExc_TypeError, "expected a value of the object model, got %s", type->tp_name);
  return Result();
}

Strob::Ref<Pyrm::Any> ToAny(PyObject* value) { return AnyFromPython(value, Where("value")); }

int InitBoxed(PyObject* module) {
  gState.boxTypeName = PyUnicode_InternFromString("box_type");
  if (gState.boxTypeName == nullptr) return -1;
  if (gState.boxTable == nullptr) {  // else made by an earlier import
    auto table = std::make_unique<BoxTable>();
    try {
      table->boxes.assign(std::begin(kBoxes), std::end(kBoxes));
      std::size_t i = 0;
#define KEL_PYTHON_BOX_TYPE(Kind, T) table->boxes[i++].type = Pyrm::GetType<T>();
      KEL_PYTHON_PLAIN_TYPES(KEL_PYTHON_BOX_TYPE)
#undef KEL_PYTHON_BOX_TYPE
    } catch (...) {
      return RaiseCurrentInt();
    }
    for (Box& box : table->boxes) {
      if (box.type == nullptr) {
        PyErr_SetString(PyExc_ImportError, "the runtime's plain types are not registered");
        return -1;
      }
      box.name = box.type->GetName();
      box.interned = PyUnicode_InternFromString(box.name);
      if (box.interned == nullptr) return -1;
    }
    gState.boxTable = table.release();
  }

  PyObject* moduleName = PyModule_GetNameObject(module);
  if (moduleName == nullptr) return -1;
  PyObject* boxFunction = PyCFunction_NewEx(&kBox, nullptr, moduleName);
  Py_DECREF(moduleName);
  if (boxFunction == nullptr) return -1;
  // The classes are written in Python (kel/_boxed.py, which needs
  // nothing of the package's to load).
  PyObject* classes = PyImport_ImportModule("kel._boxed");
  struct Named {
    const char* name;
    PyObject** cls;
  } named[] = {{"Boxed", &gState.boxed},           {"BoxedInt", &gState.boxedInt},
               {"BoxedFloat", &gState.boxedFloat}, {"BoxedStr", &gState.boxedStr},
               {"BoxedBytes", &gState.boxedBytes}, {"BoxedDateTime", &gState.boxedDateTime}};
  bool ok = classes != nullptr;
  for (const Named& one : named) {
    if (!ok) break;
    PyObject* cls = PyObject_GetAttrString(classes, one.name);
    ok = cls != nullptr && PyType_Check(cls);
    if (cls != nullptr && !ok) {
      PyErr_Format(PyExc_ImportError, "kel._boxed.%s is not a class", one.name);
    }
    if (ok) ok = PyModule_AddObjectRef(module, one.name, cls) == 0;
    if (ok) {
      *one.cls = cls;  // kept for the process's life
    } else {
      Py_XDECREF(cls);
    }
  }
  Py_XDECREF(classes);
  if (ok) {
    Py_INCREF(boxFunction);
    ok = PyModule_AddObject(module, "_box", boxFunction) == 0;
    if (!ok) Py_DECREF(boxFunction);
  }
  Py_DECREF(boxFunction);
  return ok ? 0 : -1;
}

}  // namespace Python
}  // namespace Kel
