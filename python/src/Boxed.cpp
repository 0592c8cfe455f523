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
#include <string>
#include <vector>

#include "Plain.h"
#include "pyrm/NameMatch.h"

namespace Kel {
namespace Python {

namespace {

// The boxed classes, made by InitBoxed from the Python source below.
PyObject* gBoxed = nullptr;
PyObject* gBoxedInt = nullptr;
PyObject* gBoxedFloat = nullptr;
PyObject* gBoxedStr = nullptr;
PyObject* gBoxedBytes = nullptr;
PyObject* gBoxedDateTime = nullptr;
PyObject* gBoxTypeName = nullptr;  // "box_type"

const char kClasses[] = R"py(
import datetime as _datetime


class Boxed:
    """A value of an `any` field that remembers the type it is boxed as.

    Reading an `any` field gives the natural Python value, an instance of a
    subclass of this class and of the value's own type (kel.BoxedInt is an
    int) whose box_type names the box ("short", "long", "TypeName", ...).
    Writing it back keeps that box; arithmetic and other operations give
    plain values. kel.box(box_type, value) makes one; a subclass made
    directly (kel.BoxedInt(5)) has its natural box ("long").
    """

    __slots__ = ()
    box_type: str

    def __repr__(self) -> str:
        return f"kel.box({self.box_type!r}, {self._plain()!r})"

    def __reduce__(self):  # type: ignore[no-untyped-def]
        return (_box, (self.box_type, self._plain()))


class BoxedInt(int, Boxed):
    """An int boxed as byte, short, int or long."""

    box_type = "long"  # made directly: the natural box

    __repr__ = Boxed.__repr__
    __reduce__ = Boxed.__reduce__
    __str__ = int.__repr__

    def _plain(self) -> int:
        return int(self)


class BoxedFloat(float, Boxed):
    """A float boxed as float or double."""

    box_type = "double"  # made directly: the natural box

    __repr__ = Boxed.__repr__
    __reduce__ = Boxed.__reduce__
    __str__ = float.__repr__

    def _plain(self) -> float:
        return float(self)


class BoxedStr(str, Boxed):
    """A str boxed as string, TypeName, PropertyPath, MethodName or Uri."""

    box_type = "string"  # made directly: the natural box

    __repr__ = Boxed.__repr__
    __reduce__ = Boxed.__reduce__

    def _plain(self) -> str:
        return str.__str__(self)


class BoxedBytes(bytes, Boxed):
    """bytes boxed as binary."""

    box_type = "binary"  # made directly: the natural box

    __repr__ = Boxed.__repr__
    __reduce__ = Boxed.__reduce__
    __str__ = bytes.__repr__

    def _plain(self) -> bytes:
        return bytes(self)


class BoxedDateTime(_datetime.datetime, Boxed):
    """An aware datetime boxed as dateTime."""

    box_type = "dateTime"  # made directly: the natural box

    __repr__ = Boxed.__repr__
    __reduce__ = Boxed.__reduce__
    __reduce_ex__ = Boxed.__reduce_ex__

    def _plain(self) -> _datetime.datetime:
        return _datetime.datetime(self.year, self.month, self.day, self.hour, self.minute,
                                  self.second, self.microsecond, self.tzinfo, fold=self.fold)
)py";

// The plain types that box, by their descriptors (filled by InitBoxed).
struct Box {
  const char* name;        // the runtime's type name ("short")
  const Pyrm::Type* type;  // its descriptor
  PyObject** cls;          // the Python class of its values; null: bool
  Strob::Ref<Pyrm::Any> (*box)(PyObject* value, const Where& where);
  PyObject* (*unbox)(const Pyrm::Any* boxed);
  PyObject* interned;  // the name as str
};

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
PyObject** ClassOfBox(const signed char*) { return &gBoxedInt; }
PyObject** ClassOfBox(const short*) { return &gBoxedInt; }
PyObject** ClassOfBox(const int*) { return &gBoxedInt; }
PyObject** ClassOfBox(const long*) { return &gBoxedInt; }
PyObject** ClassOfBox(const float*) { return &gBoxedFloat; }
PyObject** ClassOfBox(const double*) { return &gBoxedFloat; }
PyObject** ClassOfBox(const std::string*) { return &gBoxedStr; }
PyObject** ClassOfBox(const Pyrm::TypeName*) { return &gBoxedStr; }
PyObject** ClassOfBox(const Pyrm::PropertyPath*) { return &gBoxedStr; }
PyObject** ClassOfBox(const Pyrm::MethodName*) { return &gBoxedStr; }
PyObject** ClassOfBox(const Pyrm::Uri*) { return &gBoxedStr; }
PyObject** ClassOfBox(const Strob::System::DateTime*) { return &gBoxedDateTime; }
PyObject** ClassOfBox(const std::vector<unsigned char>*) { return &gBoxedBytes; }

Box gBoxes[] = {
#define KEL_PYTHON_BOX(Kind, T) \
  {nullptr, nullptr, ClassOfBox(static_cast<const T*>(nullptr)), &BoxAs<T>, &UnboxAs<T>, nullptr},
    KEL_PYTHON_PLAIN_TYPES(KEL_PYTHON_BOX)
#undef KEL_PYTHON_BOX
};

const Box* BoxOfType(const Pyrm::Type* type) {
  for (const Box& box : gBoxes) {
    if (box.type == type) return &box;
  }
  return nullptr;
}

const Box* BoxNamed(const char* name) {
  for (const Box& box : gBoxes) {
    if (std::strcmp(box.name, name) == 0) return &box;
  }
  return nullptr;
}
// The value of `boxed` as its Python form, remembering the box.
PyObject* Unbox(const Box& box, const Pyrm::Any* boxed) {
  // The class's instance and its box_type, without a Python frame.
  PyObject* made = nullptr;
  if (box.cls != nullptr && *box.cls == gBoxedDateTime) {
    made = ToPythonOfClass(static_cast<const Pyrm::Boxed<Strob::System::DateTime>*>(boxed)->value,
                           gBoxedDateTime);
  } else {
    PyObject* plain = box.unbox(boxed);
    if (plain == nullptr || box.cls == nullptr) return plain;
    made = PyObject_CallOneArg(*box.cls, plain);
    Py_DECREF(plain);
  }
  if (made != nullptr && PyObject_SetAttr(made, gBoxTypeName, box.interned) < 0) Py_CLEAR(made);
  return made;
}

// "did you mean 'short'?" for an unknown box name.
std::string BoxHint(const char* name) {
  Pyrm::NameMatcher matcher(name, 1);
  for (const Box& box : gBoxes) matcher.Offer(box.name);
  std::vector<std::string> best = matcher.Best();
  return best.empty() ? std::string() : "; did you mean '" + best.front() + "'?";
}

std::string BoxNames() {
  std::string names;
  for (const Box& box : gBoxes) {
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
  if (gBoxed != nullptr && PyObject_TypeCheck(value, reinterpret_cast<PyTypeObject*>(gBoxed))) {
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
  try {
    std::size_t i = 0;
#define KEL_PYTHON_BOX_TYPE(Kind, T) gBoxes[i++].type = Pyrm::GetType<T>();
    KEL_PYTHON_PLAIN_TYPES(KEL_PYTHON_BOX_TYPE)
#undef KEL_PYTHON_BOX_TYPE
  } catch (...) {
    return RaiseCurrentInt();
  }
  gBoxTypeName = PyUnicode_InternFromString("box_type");
  if (gBoxTypeName == nullptr) return -1;
  for (Box& box : gBoxes) {
    if (box.type == nullptr) {
      PyErr_SetString(PyExc_ImportError, "the runtime's plain types are not registered");
      return -1;
    }
    box.name = box.type->GetName();
    box.interned = PyUnicode_InternFromString(box.name);
    if (box.interned == nullptr) return -1;
  }

  PyObject* moduleName = PyModule_GetNameObject(module);
  if (moduleName == nullptr) return -1;
  PyObject* boxFunction = PyCFunction_NewEx(&kBox, nullptr, moduleName);
  Py_DECREF(moduleName);
  if (boxFunction == nullptr) return -1;
  // The classes' module is the package, where users name them.
  PyObject* globals = PyDict_New();
  PyObject* package = PyUnicode_FromString("kel");
  bool ok = globals != nullptr && package != nullptr &&
            PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins()) == 0 &&
            PyDict_SetItemString(globals, "__name__", package) == 0 &&
            PyDict_SetItemString(globals, "_box", boxFunction) == 0;
  Py_XDECREF(package);
  PyObject* ran = ok ? PyRun_String(kClasses, Py_file_input, globals, globals) : nullptr;
  Py_XDECREF(ran);
  struct Named {
    const char* name;
    PyObject** cls;
  } classes[] = {{"Boxed", &gBoxed},           {"BoxedInt", &gBoxedInt},
                 {"BoxedFloat", &gBoxedFloat}, {"BoxedStr", &gBoxedStr},
                 {"BoxedBytes", &gBoxedBytes}, {"BoxedDateTime", &gBoxedDateTime}};
  ok = ran != nullptr;
  for (const Named& named : classes) {
    if (!ok) break;
    PyObject* cls = PyDict_GetItemString(globals, named.name);  // borrowed
    ok = cls != nullptr;
    if (ok) {
      Py_INCREF(cls);
      *named.cls = cls;  // kept for the process's life
      Py_INCREF(cls);
      ok = PyModule_AddObject(module, named.name, cls) == 0;
      if (!ok) Py_DECREF(cls);
    }
  }
  Py_XDECREF(globals);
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
