// kel.to_dict: a value of the object model as the plain Python values of
// its JSON (dict, list, str, int, float, bool, None), built from the
// codec's own walk (Json::EncodeEvents) with no text in between, so that
// to_dict(obj) == json.loads(kel.json.dumps(obj)) by construction.
//
// The GIL is held throughout: every event makes or stores a Python object.
// The sink calls only the C API's constructors and the exact dict's and
// list's stores with str keys, none of which runs Python code.
//
// kel.from_dict, the other way: the codec's decoder reads the tree of
// plain values through a Json::Tree (DictTree) by its own rules, with no
// text in between, so that from_dict(d) gives what
// kel.json.loads(json.dumps(d)) gives, errors and warnings included.
// DictTree runs no Python code: it reads dicts, lists, strs, ints and
// floats (subclasses included) through their base types' storage with the
// C API (PyDict_Next, PyList_GET_ITEM, PyUnicode_AsUTF8AndSize,
// PyLong_AsLongLongAndOverflow, PyFloat_AS_DOUBLE, the base types' own
// repr), never through a method a subclass may override. With the GIL held
// and no Python code run, nothing can change or free the tree while it is
// read: the caller's reference to the root holds it all.

// First, for Python.h: the C API wants it before any standard header.
#include "Companions.h"

// Then the others.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kel/json/Json.h"

namespace Kel {
namespace Python {
// The keys kel.to_dict met, by the address of their text (KeyObject).
struct KeyTable {
  std::unordered_map<const char*, PyObject*> byText;
};

// Json.cpp's: each warning of a decode as a kel.json.DecodeWarning.
bool WarnDecode(const std::vector<Json::Warning>& warnings, int stacklevel);

namespace {

// Thrown by the sink when the C API failed: the Python error is set.
struct PythonErrorSet {};

// The keys met so far, by the address of their text (which the codec keeps
// for the process: the names of fields and its own keys), each an interned
// str kept for the process too. Used with the GIL held only.
PyObject* KeyObject(std::string_view key) {
  if (gState.keys == nullptr) gState.keys = new KeyTable();
  auto& keys = gState.keys->byText;
  const auto found = keys.find(key.data());
  if (found != keys.end() && static_cast<std::size_t>(PyUnicode_GET_LENGTH(found->second)) ==
                                 key.size()) {  // keys are ASCII: length is size
    return Py_NewRef(found->second);
  }
  Owned text(PyUnicode_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size())));
  if (text.p == nullptr) throw PythonErrorSet();
  PyUnicode_InternInPlace(&text.p);
  if (PyUnicode_IS_ASCII(text.p) && found == keys.end()) {
    keys.emplace(key.data(), text.p);
    Py_INCREF(text.p);  // the table's
  }
  return text.release();
}

// Builds the tree of one value: each value is stored into the container
// open last (under the key given last for a dict), or becomes the root.
class DictSink final : public Json::EventSink {
 public:
  DictSink() = default;
  DictSink(const DictSink&) = delete;
  DictSink& operator=(const DictSink&) = delete;
  ~DictSink() override {
    Py_XDECREF(key_);
    Py_XDECREF(root_);
  }

  // The root built (a new reference), after a walk that ended.
  PyObject* Take() noexcept {
    PyObject* root = root_;
    root_ = nullptr;
    return root;
  }

  void BeginObject() override { Add(PyDict_New(), true); }
  void EndObject() override { open_.pop_back(); }
  void BeginArray() override { Add(PyList_New(0), true); }
  void EndArray() override { open_.pop_back(); }
  void Key(std::string_view key) override {
    PyObject* text = KeyObject(key);
    Py_XDECREF(key_);
    key_ = text;
  }
  void String(std::string_view text) override {
    // The codec gives valid UTF-8 only.
    Add(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  }
  void Integer(std::int64_t value) override { Add(PyLong_FromLongLong(value)); }
  void Double(double value) override { Add(PyFloat_FromDouble(value)); }
  void Bool(bool value) override { Add(PyBool_FromLong(value ? 1 : 0)); }
  void Null() override { Add(Py_NewRef(Py_None)); }

 private:
  // Stores `value` (a new reference, or null with an error set) where it
  // belongs; a container is then the one open last, held by its parent.
  void Add(PyObject* value, bool container = false) {
    if (value == nullptr) throw PythonErrorSet();
    Owned owned(value);
    if (open_.empty()) {
      root_ = owned.release();
    } else if (PyList_CheckExact(open_.back())) {
      if (PyList_Append(open_.back(), value) < 0) throw PythonErrorSet();
    } else {
      Owned key(key_);
      key_ = nullptr;
      if (PyDict_SetItem(open_.back(), key.p, value) < 0) throw PythonErrorSet();
    }
    if (container) open_.push_back(value);  // borrowed: its parent or root_ holds it
  }

  PyObject* root_ = nullptr;
  PyObject* key_ = nullptr;      // the key of the next member
  std::vector<PyObject*> open_;  // the containers being filled, innermost last
};

// _to_dict(obj, max_depth)
PyObject* ToDict(PyObject*, PyObject* args) {
  PyObject* object = nullptr;
  Py_ssize_t maxDepth = 0;
  if (!PyArg_ParseTuple(args, "On:to_dict", &object, &maxDepth)) return nullptr;
  if (maxDepth < 1) {
    PyErr_Format(PyExc_ValueError, "max_depth must be at least 1, not %zd", maxDepth);
    return nullptr;
  }
  Json::EncodeOptions options;
  options.maxDepth = static_cast<std::size_t>(maxDepth);
  try {
    // None (and an unset array) is null, as dumps writes it.
    Strob::Ref<Pyrm::Any> value;
    if (object != Py_None && !ValueOf(object, "obj", value)) return nullptr;
    DictSink sink;
    Json::EncodeEvents(sink, value.get(), options);
    return sink.Take();
  } catch (const PythonErrorSet&) {
    return nullptr;
  } catch (...) {
    return RaiseCurrent();
  }
}

// The tree of plain values at a Python object, for the codec's decoder.
class DictTree final : public Json::Tree {
 public:
  Kind KindOf(Node node) override {
    PyObject* o = Object(node);
    if (o == Py_None) return Kind::Null;
    if (PyBool_Check(o)) return Kind::Boolean;
    if (PyLong_Check(o)) return Kind::Integer;
    if (PyFloat_Check(o)) return Kind::Number;
    if (PyUnicode_Check(o)) return Kind::String;
    if (PyDict_Check(o)) return Kind::Object;
    if (PyList_Check(o)) return Kind::Array;
    return Kind::Other;
  }
  bool Boolean(Node node) override { return Object(node) == Py_True; }
  bool Integer(Node node, std::int64_t* value) override {
    int overflow = 0;
    // An int (subclass) is read as itself, without __index__.
    const long long result = PyLong_AsLongLongAndOverflow(Object(node), &overflow);
    if (overflow != 0) return false;
    if (result == -1 && PyErr_Occurred() != nullptr) throw PythonErrorSet();
    *value = result;
    return true;
  }
  double Number(Node node) override { return PyFloat_AS_DOUBLE(Object(node)); }
  std::string NumberText(Node node) override {
    PyObject* o = Object(node);
    if (PyFloat_Check(o)) {
      // float's repr, as json.dumps writes a float: the shortest text that
      // reads back, with ".0" for a whole number.
      char* text = PyOS_double_to_string(PyFloat_AS_DOUBLE(o), 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
      if (text == nullptr) throw PythonErrorSet();
      std::string result(text);
      PyMem_Free(text);
      return result;
    }
    // int's own repr, whatever a subclass defines.
    Owned text(PyLong_Type.tp_repr(o));
    if (text.p == nullptr) throw PythonErrorSet();
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text.p, &size);
    if (data == nullptr) throw PythonErrorSet();
    return std::string(data, static_cast<std::size_t>(size));
  }
  std::string_view String(Node node) override { return Utf8(Object(node)); }
  bool NextMember(Node object, std::size_t* cursor, std::string_view* key, Node* value) override {
    auto position = static_cast<Py_ssize_t>(*cursor);
    PyObject* k = nullptr;
    PyObject* v = nullptr;
    if (!PyDict_Next(Object(object), &position, &k, &v)) return false;
    *cursor = static_cast<std::size_t>(position);
    *key = PyUnicode_Check(k) ? Utf8(k) : std::string_view();
    *value = v;
    return true;
  }
  bool NextItem(Node array, std::size_t* cursor, Node* item) override {
    PyObject* list = Object(array);
    if (static_cast<Py_ssize_t>(*cursor) >= PyList_GET_SIZE(list)) return false;
    *item = PyList_GET_ITEM(list, static_cast<Py_ssize_t>(*cursor));
    ++*cursor;
    return true;
  }
  std::string Describe(Node node) override {
    return std::string("an object of type ") + Py_TYPE(Object(node))->tp_name;
  }

 private:
  static PyObject* Object(Node node) { return static_cast<PyObject*>(const_cast<void*>(node)); }
  // A str's UTF-8 (kept by the str), or no data for one that has none (a
  // lone surrogate): the codec reports it.
  static std::string_view Utf8(PyObject* text) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text, &size);
    if (data == nullptr) {
      if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw PythonErrorSet();
      PyErr_Clear();
      return std::string_view();
    }
    return std::string_view(data, static_cast<std::size_t>(size));
  }
};

// _from_dict(data, type, strict, template, max_depth, max_errors): kel.from_dict
// (python/kel/_api.py gives it its signature and documentation).
PyObject* FromDict(PyObject*, PyObject* args) {
  PyObject* data = nullptr;
  PyObject* typeArgument = Py_None;
  int strict = 1;
  int pattern = 0;
  Py_ssize_t maxDepth = static_cast<Py_ssize_t>(Json::kDefaultMaxDepth);
  Py_ssize_t maxErrors = 1;
  if (!PyArg_ParseTuple(args, "OOppnn:from_dict", &data, &typeArgument, &strict, &pattern,
                        &maxDepth, &maxErrors)) {
    return nullptr;
  }
  if (maxDepth < 1) {
    PyErr_Format(PyExc_ValueError, "max_depth must be at least 1, not %zd", maxDepth);
    return nullptr;
  }
  if (maxErrors < 0) {
    PyErr_Format(PyExc_ValueError, "max_errors must be at least 0, not %zd", maxErrors);
    return nullptr;
  }
  const Pyrm::Type* type = nullptr;
  if (typeArgument != Py_None && (type = TypeFromPython(typeArgument)) == nullptr) return nullptr;
  Json::DecodeOptions options;
  options.strict = strict != 0;
  options.allowMissingRequired = pattern != 0;
  options.maxDepth = static_cast<std::size_t>(maxDepth);
  options.maxErrors = static_cast<std::size_t>(maxErrors);
  std::vector<Json::Warning> warnings;
  try {
    DictTree tree;
    Strob::Ref<Pyrm::Any> value = type != nullptr
                                      ? Json::DecodeTree(tree, data, *type, options, &warnings)
                                      : Json::DecodeTree(tree, data, options, &warnings);
    if (!WarnDecode(warnings, 2)) return nullptr;
    return Wrap(value.get());
  } catch (const PythonErrorSet&) {
    return nullptr;
  } catch (const Json::DecodeError&) {
    // The warnings found before the errors first, as loads gives them.
    if (!WarnDecode(warnings, 2)) return nullptr;
    return RaiseCurrent();
  } catch (...) {
    return RaiseCurrent();
  }
}

// kel.to_dict and kel.from_dict (python/kel/_api.py gives them their
// signatures and documentation).
PyMethodDef kFunctions[] = {
    {"_to_dict", ToDict, METH_VARARGS, "Implementation of kel.to_dict."},
    {"_from_dict", FromDict, METH_VARARGS, "Implementation of kel.from_dict."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int InitDicts(PyObject* module) { return PyModule_AddFunctions(module, kFunctions); }

}  // namespace Python
}  // namespace Kel
