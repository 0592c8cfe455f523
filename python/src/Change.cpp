// The change library from Python: kel.diff, kel.make_patch,
// kel.apply_patch, kel.resolve, and kel.size. Values are taken as ValueOf
// takes them (a wrapper's own object, held by a Strob reference for the
// call), the comparison or patch runs in C++, without the GIL when long
// (Binding.h), and what comes back is converted with the GIL held.

// First, for Python.h: the C API wants it before any standard header.
#include "Companions.h"
#include "Plain.h"

// Then the others.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kel/Catalogue.h"
#include "kel/change/Patch.h"
#include "kel/change/Path.h"
#include "kel/change/Report.h"
#include "kel/change/Rules.h"
#include "pyrm/Boxed.h"

namespace Kel {
namespace Python {
namespace {

// json.loads's parse_int for the codec's text: "-0", the text of a
// negative zero double, is -0.0 (an int has no sign to keep); any other
// whole number an int.
PyObject* ParseInt(PyObject*, PyObject* text) {
  if (PyUnicode_Check(text) && PyUnicode_CompareWithASCIIString(text, "-0") == 0) {
    return PyFloat_FromDouble(-0.0);
  }
  return PyLong_FromUnicodeObject(text, 10);
}

PyMethodDef kParseInt = {"_parse_int", ParseInt, METH_O, nullptr};

// The standard library's json, imported on first use (not by `import kel`).
bool ImportJson() {
  if (gState.jsonLoads != nullptr) return true;
  PyObject* json = PyImport_ImportModule("json");
  if (json == nullptr) return false;
  PyObject* loads = PyObject_GetAttrString(json, "loads");
  PyObject* dumps = loads != nullptr ? PyObject_GetAttrString(json, "dumps") : nullptr;
  Py_DECREF(json);
  PyObject* options =
      dumps != nullptr ? Py_BuildValue("{s:O,s:O}", "ensure_ascii", Py_False, "allow_nan", Py_False)
                       : nullptr;
  PyObject* parseInt = options != nullptr ? PyCFunction_New(&kParseInt, nullptr) : nullptr;
  PyObject* loadsOptions =
      parseInt != nullptr ? Py_BuildValue("{s:N}", "parse_int", parseInt) : nullptr;
  if (loadsOptions == nullptr || gState.jsonLoads != nullptr) {
    // Failed, or another thread got here first while the import let the
    // GIL go: its functions stay.
    Py_XDECREF(loads);
    Py_XDECREF(dumps);
    Py_XDECREF(options);
    Py_XDECREF(loadsOptions);
    return loadsOptions != nullptr;
  }
  gState.jsonLoads = loads;
  gState.jsonDumps = dumps;
  gState.dumpsOptions = options;
  gState.loadsOptions = loadsOptions;
  return true;
}

// ValueOf, refusing the unset array member too (TypeError).
bool Present(PyObject* object, const char* what, Strob::Ref<Pyrm::Any>& out) {
  if (!ValueOf(object, what, out)) return false;
  if (out) return true;
  PyErr_Format(PyExc_TypeError, "%s is an unset array, which holds no value", what);
  return false;
}

// Ignore patterns: one str, or an iterable of them, read as `kel diff
// --ignore` reads them (Change::AddIgnoreRule).
bool AddIgnores(PyObject* ignore, Change::ReportOptions& options) {
  if (ignore == Py_None) return true;
  if (PyUnicode_Check(ignore)) {
    const char* pattern = NameText(ignore, "an ignore pattern");
    if (pattern == nullptr) return false;
    Change::AddIgnoreRule(options, pattern);
    return true;
  }
  Owned items(PySequence_Fast(ignore, "ignore must be a str or an iterable of str"));
  if (items.p == nullptr) return false;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.p); ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(items.p, i);
    const char* pattern = NameText(item, "an ignore pattern");
    if (pattern == nullptr) return false;
    Change::AddIgnoreRule(options, pattern);
  }
  return true;
}

// Key rules: {where: field}, where a path pattern (".hardware.device",
// "**.device": it starts with '.', '[' or '*'), or a data type by any name
// the type lookup takes (schema, C++ or unique short name), by class or by
// kel.pyrm.TypeInfo, as `kel diff --key WHERE=FIELD` reads them
// (Change::AddKeyRule). Throws ChangeError for a rule it refuses.
bool AddKeys(PyObject* keys, Change::ReportOptions& options) {
  if (keys == Py_None) return true;
  if (!PyDict_Check(keys) && (PySequence_Check(keys) || !PyMapping_Check(keys))) {
    PyErr_Format(PyExc_TypeError, "keys must be a dict {type or path pattern: field}, not %.100s",
                 Py_TYPE(keys)->tp_name);
    return false;
  }
  Owned items(PyMapping_Items(keys));
  if (items.p == nullptr) return false;
  Kel::LoadCatalogue();  // types are looked up by name
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.p); ++i) {
    PyObject* where = PyTuple_GET_ITEM(PyList_GET_ITEM(items.p, i), 0);
    PyObject* field = PyTuple_GET_ITEM(PyList_GET_ITEM(items.p, i), 1);
    const char* name = NameText(field, "a key field");
    if (name == nullptr) return false;
    if (PyUnicode_Check(where)) {
      const char* text = NameText(where, "a key rule's type or path pattern");
      if (text == nullptr) return false;
      Change::AddKeyRule(options, text, name);
      continue;
    }
    const Pyrm::Type* type = TypeFromPython(where);
    if (type == nullptr) return false;
    Change::AddKeyRule(options, type->GetName(), name);
  }
  return true;
}

// As `kel diff`: a rule (ignore pattern or key) that can match no place of
// the compared values' types is a ChangeError, not silently without effect.
bool ReadOptions(PyObject* keys, PyObject* ignore, PyObject* tolerance,
                 Change::ReportOptions& options) {
  options.unmatchedRulesAreErrors = true;
  if (!AddKeys(keys, options) || !AddIgnores(ignore, options)) return false;
  if (tolerance != Py_None) {
    options.tolerance = PyFloat_AsDouble(tolerance);
    if (options.tolerance == -1.0 && PyErr_Occurred() != nullptr) return false;
    if (!(options.tolerance >= 0)) {
      PyErr_SetString(PyExc_ValueError, "tolerance must be a number >= 0 or None");
      return false;
    }
  }
  return true;
}

// The type a kel.Change keeps (by schema name, as `_declared`) for its
// line, where the values' own types would not print it as the report
// does; null where they would. The values come back to the library as
// Python holds them (see LineValue): objects and arrays as they are, plain
// values boxed as their Python type boxes (int as a long, float as a
// double), which prints them alike but for a single-precision float. At
// the root, which declares no type, a box prints with its type: its own.
const Pyrm::Type* KeptType(const Change::Change& change) {
  const Pyrm::Any* values[2] = {change.oldValue.get(), change.newValue.get()};
  if (change.type == nullptr) {
    for (const Pyrm::Any* value : values) {
      if (value != nullptr && value->_GetType() != nullptr &&
          value->_GetType()->GetKind() == Pyrm::TypeKind::Primitive) {
        return value->_GetType();
      }
    }
    return nullptr;
  }
  const Pyrm::TypeKind kind = change.type->GetKind();
  if (kind == Pyrm::TypeKind::Primitive || kind == Pyrm::TypeKind::Enumeration) {
    return change.type == Pyrm::GetType<float>() ? change.type : nullptr;
  }
  for (const Pyrm::Any* value : values) {
    if (value != nullptr && value->_GetType() != change.type) return change.type;
  }
  return nullptr;
}

// A kel.Change, made as tuple.__new__ makes an instance of a subclass (its
// class's __new__ is Python code, and there are as many as changes).
PyObject* MakeChange(const Change::Change& change) {
  // The items first: making them may run Python code, which must not meet
  // a tuple with holes.
  Owned old(PlaceValue(change.oldValue.get(), change.type));
  if (old.p == nullptr) return nullptr;
  Owned now(PlaceValue(change.newValue.get(), change.type));
  if (now.p == nullptr) return nullptr;
  Owned path(ToPython(change.path));
  if (path.p == nullptr) return nullptr;
  auto* cls = reinterpret_cast<PyTypeObject*>(gState.change);
  Owned self(cls->tp_alloc(cls, 4));
  if (self.p == nullptr) return nullptr;
  PyTuple_SET_ITEM(self.p, 0, Py_NewRef(gState.kinds[static_cast<int>(change.kind)]));
  PyTuple_SET_ITEM(self.p, 1, path.release());
  PyTuple_SET_ITEM(self.p, 2, old.release());
  PyTuple_SET_ITEM(self.p, 3, now.release());
  // The old place only where it is another.
  if (!change.oldPath.empty() && change.oldPath != change.path) {
    Owned oldPath(ToPython(change.oldPath));
    if (oldPath.p == nullptr || PyObject_SetAttr(self.p, gState.oldPathName, oldPath.p) < 0) {
      return nullptr;
    }
  }
  if (const Pyrm::Type* kept = KeptType(change)) {
    Owned name(PyUnicode_InternFromString(kept->GetName()));
    if (name.p == nullptr || PyObject_SetAttr(self.p, gState.declaredName, name.p) < 0)
      return nullptr;
  }
  return self.release();
}

// A plain value boxed as the primitive type `declared` boxes it, when that
// is T and the value converts; `done` then. A value not of the type is left
// to be taken as it is; false for any other error (set).
template <class T>
bool BoxDeclared(PyObject* value, const Pyrm::Type* declared, Strob::Ref<Pyrm::Any>& out,
                 bool& done) {
  if (done || declared != Pyrm::GetType<T>()) return true;
  T got{};
  if (Convert(value, got, Where("a change's value")) < 0) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_ValueError)) {
      return false;  // OverflowError is a ValueError
    }
    PyErr_Clear();
    return true;
  }
  out = Strob::Ref<Pyrm::Any>(new Pyrm::Boxed<T>(got));
  done = true;
  return true;
}

// One value of a kel.Change as the change library holds it: a plain value
// boxed as the declared primitive type boxes it (so that it prints as the
// report's own did), anything else as an `any` place takes it. False with
// an error set.
bool LineValue(PyObject* value, const Pyrm::Type* declared, Strob::Ref<Pyrm::Any>& out) {
  if (value == Py_None) return true;
  bool done = false;
  if (declared != nullptr && declared->GetKind() == Pyrm::TypeKind::Primitive) {
#define KEL_PYTHON_LINE_BOX(Kind, T) \
  if (!BoxDeclared<T>(value, declared, out, done)) return false;
    KEL_PYTHON_PLAIN_TYPES(KEL_PYTHON_LINE_BOX)
#undef KEL_PYTHON_LINE_BOX
    if (done) return true;
  }
  out = AnyFromPython(value, Where("a change's value"));
  return out || PyErr_Occurred() == nullptr;
}

// _change_line(change): the line `kel diff` prints for a kel.Change, made
// by the change library's printer from the change's fields as they are
// (a _replace'd or unpickled change prints too; one made by hand prints
// its values as at a place of their own type).
PyObject* ChangeLine(PyObject*, PyObject* object) {
  if (!PyTuple_Check(object) || PyTuple_GET_SIZE(object) != 4) {
    PyErr_Format(PyExc_TypeError, "expected a kel.Change, not %.100s", Py_TYPE(object)->tp_name);
    return nullptr;
  }
  try {
    Change::Change change;
    const char* kind = NameText(PyTuple_GET_ITEM(object, 0), "a change's kind");
    if (kind == nullptr) return nullptr;
    int i = 0;
    while (i < 5 && std::strcmp(kind, Change::ToString(static_cast<Change::ChangeKind>(i))) != 0) {
      ++i;
    }
    if (i == 5) {
      PyErr_Format(PyExc_ValueError, "%R is not a change kind", PyTuple_GET_ITEM(object, 0));
      return nullptr;
    }
    change.kind = static_cast<Change::ChangeKind>(i);
    const char* path = NameText(PyTuple_GET_ITEM(object, 1), "a change's path");
    if (path == nullptr) return nullptr;
    change.path = path;
    Owned oldPath(PyObject_GetAttrString(object, "old_path"));
    if (oldPath.p == nullptr) return nullptr;
    if (oldPath.p != Py_None) {
      const char* text = NameText(oldPath.p, "a change's old_path");
      if (text == nullptr) return nullptr;
      change.oldPath = text;
    } else {
      change.oldPath = change.path;
    }
    Owned declaredName(PyObject_GetAttrString(object, "_declared"));
    if (declaredName.p == nullptr) return nullptr;
    const Pyrm::Type* declared = nullptr;
    if (declaredName.p != Py_None) {
      const char* name = NameText(declaredName.p, "a change's declared type");
      if (name == nullptr) return nullptr;
      declared = Pyrm::TypeRegistry::Find(name);
    }
    PyObject* old = PyTuple_GET_ITEM(object, 2);
    PyObject* now = PyTuple_GET_ITEM(object, 3);
    if (!LineValue(old, declared, change.oldValue) || !LineValue(now, declared, change.newValue)) {
      return nullptr;
    }
    if (change.path.empty()) {
      change.type = nullptr;  // the root declares no type
    } else if (declaredName.p != Py_None) {
      change.type = declared;
    } else {
      // The values' own type (see KeptType).
      const Pyrm::Any* value = change.oldValue ? change.oldValue.get() : change.newValue.get();
      change.type = value != nullptr ? value->_GetType() : nullptr;
    }
    return ToPython(Change::ToString(change));
  } catch (...) {
    return RaiseCurrent();
  }
}

// _diff(a, b, keys, ignore, tolerance)
PyObject* Diff(PyObject*, PyObject* args) {
  PyObject *a, *b, *keys, *ignore, *tolerance;
  if (!PyArg_ParseTuple(args, "OOOOO:diff", &a, &b, &keys, &ignore, &tolerance)) return nullptr;
  try {
    Change::ReportOptions options;
    if (!ReadOptions(keys, ignore, tolerance, options)) return nullptr;
    Strob::Ref<Pyrm::Any> before, after;
    if (!Present(a, "a", before) || !Present(b, "b", after)) return nullptr;
    Change::Report report;
    WithoutGilIfLong(WorkOfGraph(before.get(), after.get()),
                     [&] { report = Change::MakeReport(before.get(), after.get(), options); });
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(report.size()));
    if (list == nullptr) return nullptr;
    for (std::size_t i = 0; i < report.size(); ++i) {
      PyObject* change = MakeChange(report[i]);
      if (change == nullptr) {
        Py_DECREF(list);
        return nullptr;
      }
      PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), change);
    }
    return list;
  } catch (...) {
    return RaiseCurrent();
  }
}

// _make_patch(a, b, keys, ignore, tolerance)
PyObject* MakePatch(PyObject*, PyObject* args) {
  PyObject *a, *b, *keys, *ignore, *tolerance;
  if (!PyArg_ParseTuple(args, "OOOOO:make_patch", &a, &b, &keys, &ignore, &tolerance)) {
    return nullptr;
  }
  try {
    Change::ReportOptions options;
    if (!ReadOptions(keys, ignore, tolerance, options)) return nullptr;
    Strob::Ref<Pyrm::Any> before, after;
    if (!Present(a, "a", before) || !Present(b, "b", after)) return nullptr;
    std::string patch;
    WithoutGilIfLong(WorkOfGraph(before.get(), after.get()),
                     [&] { patch = Change::MakePatch(before.get(), after.get(), options); });
    PyObject* text = ImportJson() ? ToPython(patch) : nullptr;
    if (text == nullptr) return nullptr;
    PyObject* call = PyTuple_Pack(1, text);
    Py_DECREF(text);
    if (call == nullptr) return nullptr;
    PyObject* operations = PyObject_Call(gState.jsonLoads, call, gState.loadsOptions);
    Py_DECREF(call);
    return operations;
  } catch (...) {
    return RaiseCurrent();
  }
}

// The patch's text: a str or bytes as given, a list or tuple of operations
// written as JSON. A new reference to a str or bytes object.
PyObject* PatchText(PyObject* patch) {
  if (PyUnicode_Check(patch) || PyBytes_Check(patch)) return Py_NewRef(patch);
  if (PyList_Check(patch) || PyTuple_Check(patch)) {
    if (!ImportJson()) return nullptr;
    PyObject* args = PyTuple_Pack(1, patch);
    if (args == nullptr) return nullptr;
    PyObject* text = PyObject_Call(gState.jsonDumps, args, gState.dumpsOptions);
    Py_DECREF(args);
    return text;
  }
  PyErr_Format(PyExc_TypeError, "a patch is a str, bytes or a list of operations, not %.100s",
               Py_TYPE(patch)->tp_name);
  return nullptr;
}

// _apply_patch(root, patch) -> the root, which may be a new object
PyObject* ApplyPatch(PyObject*, PyObject* args) {
  PyObject *rootArg, *patchArg;
  if (!PyArg_ParseTuple(args, "OO:apply_patch", &rootArg, &patchArg)) return nullptr;
  PyObject* text = PatchText(patchArg);
  if (text == nullptr) return nullptr;
  std::string_view patch;
  if (PyBytes_Check(text)) {
    patch =
        std::string_view(PyBytes_AS_STRING(text), static_cast<std::size_t>(PyBytes_GET_SIZE(text)));
  } else {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text, &size);
    if (data == nullptr) {
      Py_DECREF(text);
      return nullptr;
    }
    patch = std::string_view(data, static_cast<std::size_t>(size));
  }
  PyObject* result = nullptr;
  try {
    Strob::Ref<Pyrm::Any> root;
    if (Present(rootArg, "root", root)) {
      WithoutGilIfLong(WorkOfText(patch.size()), [&] { Change::ApplyPatch(root, patch); });
      result = Wrap(root.get());
    }
  } catch (...) {
    result = RaiseCurrent();
  }
  Py_DECREF(text);
  return result;
}

// _resolve(obj, path)
PyObject* Resolve(PyObject*, PyObject* args) {
  PyObject* object;
  const char* path;
  Py_ssize_t length;
  if (!PyArg_ParseTuple(args, "Os#:resolve", &object, &path, &length)) return nullptr;
  try {
    Strob::Ref<Pyrm::Any> root;
    if (!Present(object, "obj", root)) return nullptr;
    std::string text(path, static_cast<std::size_t>(length));
    // "." and "" are the root; a leading '/' makes a JSON Pointer, whose
    // "_value" steps into a box only where the graph holds one.
    bool unboxed = false;
    if (text == ".") {
      text.clear();
    } else if (!text.empty() && text[0] == '/') {
      text = Change::PointerPath(root.get(), text, &unboxed);
    }
    const Change::Place place = Change::Resolve(root.get(), text);
    // A pointer's last "_value" names what the box holds: a plain value
    // as itself, not the box an `any` place holds.
    const Pyrm::Type* declared = unboxed && place.value ? place.value->_GetType() : place.type;
    return PlaceValue(place.value.get(), declared);
  } catch (...) {
    return RaiseCurrent();
  }
}

unsigned long Raw(unsigned long bytes) { return bytes; }

// _size(obj): the bytes the value holds with everything it owns, as asked
// of the allocator (`kel size`'s default, raw).
PyObject* Size(PyObject*, PyObject* object) {
  try {
    Strob::Ref<Pyrm::Any> value;
    if (!Present(object, "obj", value)) return nullptr;
    unsigned long size = 0;
    WithoutGilIfLong(WorkOfGraph(value.get()), [&] { size = value->_GetSize(Raw); });
    return PyLong_FromUnsignedLong(size);
  } catch (...) {
    return RaiseCurrent();
  }
}

// kel.diff and its companions (python/kel/_api.py gives them their
// signatures and documentation).
PyMethodDef kFunctions[] = {
    {"_diff", Diff, METH_VARARGS, "Implementation of kel.diff."},
    {"_make_patch", MakePatch, METH_VARARGS, "Implementation of kel.make_patch."},
    {"_apply_patch", ApplyPatch, METH_VARARGS, "Implementation of kel.apply_patch."},
    {"_resolve", Resolve, METH_VARARGS, "Implementation of kel.resolve."},
    {"_change_line", ChangeLine, METH_O,
     "_change_line(change, /)\n--\n\nThe line `kel diff` prints for a kel.Change (its str)."},
    {"_size", Size, METH_O, "Implementation of kel.size."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

bool ValueOf(PyObject* object, const char* what, Strob::Ref<Pyrm::Any>& out) {
  const int boxed = PyObject_IsInstance(object, gState.boxed);
  if (boxed < 0) return false;
  if (boxed == 0 &&
      (object == Py_None || PyLong_Check(object) || PyFloat_Check(object) ||
       PyUnicode_Check(object) || PyBytes_Check(object) || PyByteArray_Check(object) ||
       PyMemoryView_Check(object) ||
       PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(gState.dateTimeClass)))) {
    PyErr_Format(PyExc_TypeError,
                 "%s is %.100s, not a value of the object model (a kel object, a kel.Boxed "
                 "value, a live array)",
                 what, object == Py_None ? "None" : Py_TYPE(object)->tp_name);
    return false;
  }
  // A live sequence is its array; an unset member's is null, as the
  // member is (no value to compare or write), where an `any` place would
  // hold an empty array.
  if (GetArrayOf(object, out)) return true;
  out = ToAny(object);
  return static_cast<bool>(out);
}

PyObject* PlaceValue(Pyrm::Any* value, const Pyrm::Type* declared) {
  if (value == nullptr) Py_RETURN_NONE;
  // Objects and arrays are themselves; an `any` place holds the box
  // itself: its kel.Boxed form. (Without a declared type, the root or a
  // kind without a descriptor, a box is a plain value.)
  if (declared != nullptr && declared->GetKind() != Pyrm::TypeKind::Primitive &&
      declared->GetKind() != Pyrm::TypeKind::Enumeration) {
    return Wrap(value);
  }
  // A native enumeration's value comes boxed as its value string (as the
  // number when it has none, a plain int below): the member, as the field
  // reads it.
  if (declared != nullptr && declared->GetKind() == Pyrm::TypeKind::Enumeration &&
      declared->GetTypeInfo() != nullptr) {
    if (auto* name = dynamic_cast<Pyrm::Boxed<std::string>*>(value)) {
      const auto* enumeration = static_cast<const Pyrm::EnumType*>(declared);
      for (std::size_t i = 0; i < enumeration->GetValueCount(); ++i) {
        if (name->value == enumeration->GetValue(i)) {
          return EnumToPython(enumeration, static_cast<std::int32_t>(i));
        }
      }
    }
  }
  return PlainValue(value);
}

int InitChange(PyObject* module) {
  gState.dateTimeClass = ImportAttribute("datetime", "datetime");
  if (gState.dateTimeClass == nullptr) return -1;
  gState.boxed = PyObject_GetAttrString(module, "Boxed");
  if (gState.boxed == nullptr) return -1;
  for (int i = 0; i < 5; ++i) {
    gState.kinds[i] =
        PyUnicode_InternFromString(Change::ToString(static_cast<Change::ChangeKind>(i)));
    if (gState.kinds[i] == nullptr) return -1;
  }
  gState.oldPathName = PyUnicode_InternFromString("old_path");
  gState.declaredName = PyUnicode_InternFromString("_declared");
  if (gState.oldPathName == nullptr || gState.declaredName == nullptr) return -1;
  // The class is Python's own (kel/_report.py); its str comes back here.
  gState.change = ImportAttribute("kel._report", "Change");
  if (gState.change == nullptr || PyModule_AddObjectRef(module, "Change", gState.change) < 0)
    return -1;
  return PyModule_AddFunctions(module, kFunctions);
}

}  // namespace Python
}  // namespace Kel
