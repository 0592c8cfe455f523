// The change library from Python: kel.diff, kel.make_patch,
// kel.apply_patch, kel.resolve, and kel.size. Values are taken as ValueOf
// takes them (a wrapper's own object, held by a Strob reference for the
// call), the comparison or patch runs in C++, without the GIL when long
// (Binding.h), and what comes back is converted with the GIL held.

// First, for Python.h: the C API wants it before any standard header.
#include "Companions.h"

// Then the others.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kel/change/Patch.h"
#include "kel/change/Path.h"
#include "kel/change/Report.h"
#include "pyrm/Boxed.h"

namespace Kel {
namespace Python {
namespace {

PyObject* gBoxedClass = nullptr;     // kel.Boxed
PyObject* gDateTimeClass = nullptr;  // datetime.datetime
PyObject* gChange = nullptr;         // kel.Change, a named tuple class
PyObject* gKinds[5] = {};            // the kinds' words, by ChangeKind
PyObject* gJsonLoads = nullptr;      // json.loads (the standard library's)
PyObject* gJsonDumps = nullptr;      // json.dumps
PyObject* gDumpsOptions = nullptr;   // {ensure_ascii: False, allow_nan: False}

// The standard library's json, imported on first use (not by `import kel`).
bool ImportJson() {
  if (gJsonLoads != nullptr) return true;
  PyObject* json = PyImport_ImportModule("json");
  if (json == nullptr) return false;
  PyObject* loads = PyObject_GetAttrString(json, "loads");
  PyObject* dumps = loads != nullptr ? PyObject_GetAttrString(json, "dumps") : nullptr;
  Py_DECREF(json);
  PyObject* options =
      dumps != nullptr ? Py_BuildValue("{s:O,s:O}", "ensure_ascii", Py_False, "allow_nan", Py_False)
                       : nullptr;
  if (options == nullptr || gJsonLoads != nullptr) {
    // Failed, or another thread got here first while the import let the
    // GIL go: its functions stay.
    Py_XDECREF(loads);
    Py_XDECREF(dumps);
    Py_XDECREF(options);
    return options != nullptr;
  }
  gJsonLoads = loads;
  gJsonDumps = dumps;
  gDumpsOptions = options;
  return true;
}

// ValueOf, refusing the unset array member too (TypeError).
bool Present(PyObject* object, const char* what, Strob::Ref<Pyrm::Any>& out) {
  if (!ValueOf(object, what, out)) return false;
  if (out) return true;
  PyErr_Format(PyExc_TypeError, "%s is an unset array, which holds no value", what);
  return false;
}

// When `value` is a Boxed<T>: its plain Python value in `out` (null with
// an error set if that fails), and true.
template <class T>
bool TryPlain(Pyrm::Any* value, PyObject*& out) {
  auto* boxed = dynamic_cast<Pyrm::Boxed<T>*>(value);
  if (boxed == nullptr) return false;
  out = ToPython<T>(boxed->value);
  return true;
}

// A value boxed only to be carried (a report's, a place's) as the plain
// Python value; any other value through Wrap.
PyObject* Plain(Pyrm::Any* value) {
  PyObject* out = nullptr;
  if (TryPlain<std::string>(value, out) || TryPlain<int>(value, out) ||
      TryPlain<long>(value, out) || TryPlain<bool>(value, out) || TryPlain<double>(value, out) ||
      TryPlain<float>(value, out) || TryPlain<short>(value, out) ||
      TryPlain<signed char>(value, out) || TryPlain<Strob::System::DateTime>(value, out) ||
      TryPlain<std::vector<unsigned char>>(value, out) || TryPlain<Pyrm::TypeName>(value, out) ||
      TryPlain<Pyrm::PropertyPath>(value, out) || TryPlain<Pyrm::MethodName>(value, out) ||
      TryPlain<Pyrm::Uri>(value, out)) {
    return out;
  }
  return Wrap(value);
}

// Ignore patterns: one str, or an iterable of them.
bool AddIgnores(PyObject* ignore, Change::ReportOptions& options) {
  if (ignore == Py_None) return true;
  if (PyUnicode_Check(ignore)) {
    const char* pattern = NameText(ignore, "an ignore pattern");
    if (pattern == nullptr) return false;
    options.Ignore(pattern);
    return true;
  }
  Owned items(PySequence_Fast(ignore, "ignore must be a str or an iterable of str"));
  if (items.p == nullptr) return false;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.p); ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(items.p, i);
    const char* pattern = NameText(item, "an ignore pattern");
    if (pattern == nullptr) return false;
    options.Ignore(pattern);
  }
  return true;
}

// Key rules: {where: field}, where a path pattern (".hardware.device",
// "**.device": it starts with '.', '[' or '*'), or a data type by schema
// name or class, as `kel diff --key` reads them. Throws ChangeError for a
// name no type has.
bool AddKeys(PyObject* keys, Change::ReportOptions& options) {
  if (keys == Py_None) return true;
  if (!PyDict_Check(keys) && (PySequence_Check(keys) || !PyMapping_Check(keys))) {
    PyErr_Format(PyExc_TypeError, "keys must be a dict {type or path pattern: field}, not %.100s",
                 Py_TYPE(keys)->tp_name);
    return false;
  }
  Owned items(PyMapping_Items(keys));
  if (items.p == nullptr) return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.p); ++i) {
    PyObject* where = PyTuple_GET_ITEM(PyList_GET_ITEM(items.p, i), 0);
    PyObject* field = PyTuple_GET_ITEM(PyList_GET_ITEM(items.p, i), 1);
    const char* name = NameText(field, "a key field");
    if (name == nullptr) return false;
    const Pyrm::Type* type = nullptr;
    if (PyUnicode_Check(where)) {
      const char* pattern = NameText(where, "a key rule's type or path pattern");
      if (pattern == nullptr) return false;
      if (pattern[0] == '.' || pattern[0] == '[' || pattern[0] == '*') {
        options.KeyBy(pattern, name);
        continue;
      }
      // A name no type has is a rule that matches nothing.
      type = Pyrm::TypeRegistry::Find(pattern);
      if (type == nullptr) throw Change::ChangeError(UnknownTypeMessage(pattern), "");
    } else if ((type = TypeFromPython(where)) == nullptr) {
      return false;
    }
    options.KeyByType(type->GetName(), name);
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

PyObject* MakeChange(const Change::Change& change) {
  PyObject* old = PlaceValue(change.oldValue.get(), change.type);
  if (old == nullptr) return nullptr;
  PyObject* now = PlaceValue(change.newValue.get(), change.type);
  PyObject* path = now != nullptr ? ToPython(change.path) : nullptr;
  PyObject* result = nullptr;
  if (path != nullptr) {
    result = PyObject_CallFunctionObjArgs(gChange, gKinds[static_cast<int>(change.kind)], path, old,
                                          now, nullptr);
  }
  Py_DECREF(old);
  Py_XDECREF(now);
  Py_XDECREF(path);
  return result;
}

// diff(a, b, *, keys=None, ignore=(), tolerance=None)
PyObject* Diff(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* kKeywords[] = {"a", "b", "keys", "ignore", "tolerance", nullptr};
  PyObject *a, *b, *keys = Py_None, *ignore = Py_None, *tolerance = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|$OOO:diff", const_cast<char**>(kKeywords), &a,
                                   &b, &keys, &ignore, &tolerance)) {
    return nullptr;
  }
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

// make_patch(a, b, *, keys=None)
PyObject* MakePatch(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* kKeywords[] = {"a", "b", "keys", nullptr};
  PyObject *a, *b, *keys = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|$O:make_patch", const_cast<char**>(kKeywords),
                                   &a, &b, &keys)) {
    return nullptr;
  }
  try {
    Change::ReportOptions options;
    if (!ReadOptions(keys, Py_None, Py_None, options)) return nullptr;
    Strob::Ref<Pyrm::Any> before, after;
    if (!Present(a, "a", before) || !Present(b, "b", after)) return nullptr;
    std::string patch;
    WithoutGilIfLong(WorkOfGraph(before.get(), after.get()),
                     [&] { patch = Change::MakePatch(before.get(), after.get(), options); });
    PyObject* text = ImportJson() ? ToPython(patch) : nullptr;
    if (text == nullptr) return nullptr;
    PyObject* operations = PyObject_CallOneArg(gJsonLoads, text);
    Py_DECREF(text);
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
    PyObject* text = PyObject_Call(gJsonDumps, args, gDumpsOptions);
    Py_DECREF(args);
    return text;
  }
  PyErr_Format(PyExc_TypeError, "a patch is a str, bytes or a list of operations, not %.100s",
               Py_TYPE(patch)->tp_name);
  return nullptr;
}

// apply_patch(root, patch) -> the root, which may be a new object
PyObject* ApplyPatch(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* kKeywords[] = {"root", "patch", nullptr};
  PyObject *rootArg, *patchArg;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:apply_patch", const_cast<char**>(kKeywords),
                                   &rootArg, &patchArg)) {
    return nullptr;
  }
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

// resolve(obj, path)
PyObject* Resolve(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* kKeywords[] = {"obj", "path", nullptr};
  PyObject* object;
  const char* path;
  Py_ssize_t length;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Os#:resolve", const_cast<char**>(kKeywords),
                                   &object, &path, &length)) {
    return nullptr;
  }
  try {
    Strob::Ref<Pyrm::Any> root;
    if (!Present(object, "obj", root)) return nullptr;
    std::string_view text(path, static_cast<std::size_t>(length));
    if (text == ".") text = {};  // the root, as `kel get` writes it
    const Change::Place place = Change::Resolve(root.get(), text);
    return PlaceValue(place.value.get(), place.type);
  } catch (...) {
    return RaiseCurrent();
  }
}

unsigned long Raw(unsigned long bytes) { return bytes; }

// size(obj): the bytes the value holds with everything it owns, as asked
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

template <class F>
PyCFunction Function(F f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

PyMethodDef kFunctions[] = {
    {"diff", Function(Diff), METH_VARARGS | METH_KEYWORDS,
     "diff(a, b, *, keys=None, ignore=(), tolerance=None)\n--\n\n"
     "The changes from `a` to `b` as a list of kel.Change (kind, path, old, new), in the order "
     "the C++ change report finds them; kind is \"added\", \"removed\", \"modified\", "
     "\"typeChanged\" or \"moved\". Arrays are compared by position unless `keys` pairs their "
     "items: {schema type name or class: key field, or path pattern: key field}. `ignore`: "
     "path patterns (\".hardware.**.key\") not compared. `tolerance`: floating-point values "
     "closer than this are equal. A NaN equals a NaN here (unlike ==)."},
    {"make_patch", Function(MakePatch), METH_VARARGS | METH_KEYWORDS,
     "make_patch(a, b, *, keys=None)\n--\n\n"
     "The RFC 6902 JSON Patch turning `a` into `b`: a list of operations as plain JSON values "
     "(dicts, lists, str, int, float)."},
    {"apply_patch", Function(ApplyPatch), METH_VARARGS | METH_KEYWORDS,
     "apply_patch(root, patch)\n--\n\n"
     "Applies a JSON Patch (text, or a list of operations) to `root` in place, all or nothing "
     "(kel.PatchError and nothing changed). Returns the root: `root` itself, or a new object "
     "when the patch replaces the root by one of another class."},
    {"resolve", Function(Resolve), METH_VARARGS | METH_KEYWORDS,
     "resolve(obj, path)\n--\n\n"
     "The value at a property path (\".hardware.device[0].key\"; \".\" or \"\" for `obj`): "
     "objects and arrays shared with `obj`, plain values as Python values; None where nothing "
     "is (an unset optional, a null, past the end of an array). kel.PathError when the path "
     "does not fit."},
    {"size", Size, METH_O,
     "size(obj, /)\n--\n\n"
     "The bytes the value holds with everything it owns, as asked of the allocator (the "
     "object model's _GetSize, as `kel size` counts)."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

bool ValueOf(PyObject* object, const char* what, Strob::Ref<Pyrm::Any>& out) {
  const int boxed = PyObject_IsInstance(object, gBoxedClass);
  if (boxed < 0) return false;
  if (boxed == 0 && (object == Py_None || PyLong_Check(object) || PyFloat_Check(object) ||
                     PyUnicode_Check(object) || PyBytes_Check(object) ||
                     PyByteArray_Check(object) || PyMemoryView_Check(object) ||
                     PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(gDateTimeClass)))) {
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
  if (declared != nullptr && declared->GetKind() == Pyrm::TypeKind::Enumeration &&
      declared->GetTypeInfo() != nullptr) {
    if (auto* name = dynamic_cast<Pyrm::Boxed<std::string>*>(value)) {
      PyObject* cls = ClassOf(declared);
      if (cls == nullptr) return nullptr;
      PyObject* text = ToPython<std::string>(name->value);
      PyObject* member = text != nullptr ? PyObject_CallOneArg(cls, text) : nullptr;
      Py_DECREF(cls);
      Py_XDECREF(text);
      return member;
    }
  }
  return Plain(value);
}

int InitChange(PyObject* module) {
  gDateTimeClass = ImportAttribute("datetime", "datetime");
  if (gDateTimeClass == nullptr) return -1;
  gBoxedClass = PyObject_GetAttrString(module, "Boxed");
  if (gBoxedClass == nullptr) return -1;
  for (int i = 0; i < 5; ++i) {
    gKinds[i] = PyUnicode_InternFromString(Change::ToString(static_cast<Change::ChangeKind>(i)));
    if (gKinds[i] == nullptr) return -1;
  }
  PyObject* namedtuple = ImportAttribute("collections", "namedtuple");
  if (namedtuple == nullptr) return -1;
  gChange = PyObject_CallFunction(namedtuple, "s(ssss)", "Change", "kind", "path", "old", "new");
  Py_DECREF(namedtuple);
  if (gChange == nullptr) return -1;
  PyObject* home = PyUnicode_FromString("kel");
  const int placed = home != nullptr ? PyObject_SetAttrString(gChange, "__module__", home) : -1;
  Py_XDECREF(home);
  PyObject* doc = PyUnicode_FromString(
      "One change of kel.diff: kind (\"added\", \"removed\", \"modified\", \"typeChanged\", "
      "\"moved\"), path (\".hardware.memoryMB\"; \"\" for the compared value itself, the place "
      "in `b`, or in `a` for a removed value), old and new (None where absent; objects and "
      "arrays shared with the compared graphs).");
  const int documented = doc != nullptr ? PyObject_SetAttrString(gChange, "__doc__", doc) : -1;
  Py_XDECREF(doc);
  if (placed < 0 || documented < 0 || PyModule_AddObjectRef(module, "Change", gChange) < 0) {
    return -1;
  }
  return PyModule_AddFunctions(module, kFunctions);
}

}  // namespace Python
}  // namespace Kel
