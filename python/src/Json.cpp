// kel.json's two calls (python/kel/json.py gives them their signatures):
//   _json_dumps(obj, indent, max_depth)
//   _json_loads(text, type, strict, template, max_depth, max_bytes, max_errors)
// The codec does the work, without the GIL when long (Binding.h);
// the C++ objects are held by Strob references throughout, the input text
// by the caller's str or bytes object (immutable).

// First, for Python.h: the C API wants it before any standard header.
#include "Companions.h"

// Then the others.
#include <string>
#include <string_view>
#include <vector>

#include "kel/json/Json.h"

namespace Kel {
namespace Python {
namespace {

// A size argument that must be >= `least`, named `name` in the error.
bool ToSize(PyObject* value, std::size_t least, const char* name, std::size_t& out) {
  const Py_ssize_t n = PyNumber_AsSsize_t(value, PyExc_OverflowError);
  if (n == -1 && PyErr_Occurred() != nullptr) return false;
  if (n < 0 || static_cast<std::size_t>(n) < least) {
    PyErr_Format(PyExc_ValueError, "%s must be at least %zu, not %zd", name, least, n);
    return false;
  }
  out = static_cast<std::size_t>(n);
  return true;
}

bool Arguments(const char* function, Py_ssize_t count, Py_ssize_t wanted) {
  if (count == wanted) return true;
  PyErr_Format(PyExc_TypeError, "%s() takes %zd arguments (%zd given)", function, wanted, count);
  return false;
}

// dumps(obj, indent, max_depth)
PyObject* Dumps(PyObject*, PyObject* const* args, Py_ssize_t count) {
  if (!Arguments("_json_dumps", count, 3)) return nullptr;
  Json::EncodeOptions options;
  PyObject* indent = args[1];
  if (indent != Py_None) {
    const long value = PyLong_Check(indent) && !PyBool_Check(indent) ? PyLong_AsLong(indent) : -1;
    if (value == -1) PyErr_Clear();  // too large: not 2 either
    if (value != 2) {
      PyErr_Format(PyExc_ValueError, "indent must be None or 2, not %R", indent);
      return nullptr;
    }
    options.indent = true;
  }
  if (!ToSize(args[2], 1, "max_depth", options.maxDepth)) return nullptr;
  try {
    // None (and an unset array) is the document null, as loads reads it.
    Strob::Ref<Pyrm::Any> value;
    if (args[0] != Py_None && !ValueOf(args[0], "obj", value)) return nullptr;
    std::string text;
    WithoutGilIfLong(WorkOfGraph(value.get()), [&] { text = Json::Encode(value.get(), options); });
    return ToPython(text);
  } catch (...) {
    return RaiseCurrent();
  }
}

// The input text of loads: the UTF-8 of a str (kept by the str) or the
// bytes themselves.
bool TextOf(PyObject* text, std::string_view& out) {
  if (PyUnicode_Check(text)) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text, &size);
    if (data == nullptr) return false;
    out = std::string_view(data, static_cast<std::size_t>(size));
    return true;
  }
  if (PyBytes_Check(text)) {
    out =
        std::string_view(PyBytes_AS_STRING(text), static_cast<std::size_t>(PyBytes_GET_SIZE(text)));
    return true;
  }
  PyErr_Format(PyExc_TypeError, "loads() reads str or bytes, not %.100s", Py_TYPE(text)->tp_name);
  return false;
}

// Sets attribute `name` (a new reference, consumed).
bool SetAttribute(PyObject* object, const char* name, PyObject* value) {
  if (value == nullptr) return false;
  const int result = PyObject_SetAttrString(object, name, value);
  Py_DECREF(value);
  return result == 0;
}

}  // namespace

// Each warning of a decode as a kel.json.DecodeWarning, at `stacklevel`
// (2 for kel.json.loads: json.py's loads is level 1). False when one
// could not be made or a filter turned it into an error. A warning of a
// tree (kel.from_dict) has line 0, and its text no place.
bool WarnDecode(const std::vector<Json::Warning>& warnings, int stacklevel) {
  for (const Json::Warning& warning : warnings) {
    // The text shows the document's control characters escaped; the
    // attributes keep them.
    std::string text = warning.line == 0 ? std::string()
                                         : std::to_string(warning.line) + ":" +
                                               std::to_string(warning.column) + ": ";
    text += Json::ShownText(warning.message);
    if (!warning.path.empty()) text += " (at " + Json::ShownText(warning.path) + ")";
    PyObject* message = ToPython(text);
    if (message == nullptr) return false;
    PyObject* instance = PyObject_CallOneArg(DecodeWarningClass(), message);
    Py_DECREF(message);
    if (instance == nullptr) return false;
    // No place (a tree's warning): None, as for a DecodeError.
    const auto place = [](std::size_t n) {
      return n == 0 ? Py_NewRef(Py_None) : PyLong_FromSize_t(n);
    };
    bool ok = SetAttribute(instance, "line", place(warning.line)) &&
              SetAttribute(instance, "column", place(warning.column)) &&
              SetAttribute(instance, "path", ToPython(warning.path)) &&
              SetAttribute(instance, "message", ToPython(warning.message));
    if (ok) {
      PyObject* args = PyTuple_Pack(1, instance);
      PyObject* kwargs =
          args != nullptr ? Py_BuildValue("{s:i}", "stacklevel", stacklevel) : nullptr;
      PyObject* result = kwargs != nullptr ? PyObject_Call(gState.warn, args, kwargs) : nullptr;
      ok = result != nullptr;
      Py_XDECREF(result);
      Py_XDECREF(kwargs);
      Py_XDECREF(args);
    }
    Py_DECREF(instance);
    if (!ok) return false;
  }
  return true;
}

namespace {

bool Warn(const std::vector<Json::Warning>& warnings) { return WarnDecode(warnings, 2); }

// loads(text, type, strict, template, max_depth, max_bytes, max_errors)
PyObject* Loads(PyObject*, PyObject* const* args, Py_ssize_t count) {
  if (!Arguments("_json_loads", count, 7)) return nullptr;
  std::string_view text;
  if (!TextOf(args[0], text)) return nullptr;
  const Pyrm::Type* type = nullptr;
  if (args[1] != Py_None && (type = TypeFromPython(args[1])) == nullptr) return nullptr;
  const int strict = PyObject_IsTrue(args[2]);
  const int pattern = PyObject_IsTrue(args[3]);
  if (strict < 0 || pattern < 0) return nullptr;
  Json::DecodeOptions options;
  // Lenient as `kel --lenient` reads: unknown fields and missing required
  // value fields are warnings. A template may leave out required fields,
  // references too (each is a warning).
  options.strict = strict != 0;
  options.allowMissingRequired = pattern != 0;
  if (!ToSize(args[4], 1, "max_depth", options.maxDepth) ||
      !ToSize(args[5], 0, "max_bytes", options.maxBytes) ||
      !ToSize(args[6], 0, "max_errors", options.maxErrors)) {
    return nullptr;
  }
  std::vector<Json::Warning> warnings;
  try {
    Strob::Ref<Pyrm::Any> value;
    WithoutGilIfLong(WorkOfText(text.size()), [&] {
      value = type != nullptr ? Json::Decode(text, *type, options, &warnings)
                              : Json::Decode(text, options, &warnings);
    });
    if (!Warn(warnings)) return nullptr;
    return Wrap(value.get());
  } catch (const Json::DecodeError&) {
    // The warnings found before the errors first: they may say what the
    // errors are about. A filter that turns one into an error wins.
    if (!Warn(warnings)) return nullptr;
    return RaiseCurrent();
  } catch (...) {
    return RaiseCurrent();
  }
}

PyMethodDef kFunctions[] = {
    {"_json_dumps", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Dumps)),
     METH_FASTCALL, "Implementation of kel.json.dumps and kel.json.dump."},
    {"_json_loads", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Loads)),
     METH_FASTCALL, "Implementation of kel.json.loads and kel.json.load."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// kel.to_dict (Dicts.cpp).
int InitDicts(PyObject* module);

int InitJson(PyObject* module) {
  gState.warn = ImportAttribute("warnings", "warn");
  if (gState.warn == nullptr) return -1;
  if (InitDicts(module) < 0) return -1;
  return PyModule_AddFunctions(module, kFunctions);
}

}  // namespace Python
}  // namespace Kel
