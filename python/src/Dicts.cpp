// kel.to_dict: a value of the object model as the plain Python values of
// its JSON (dict, list, str, int, float, bool, None), built from the
// codec's own walk (Json::EncodeEvents) with no text in between, so that
// to_dict(obj) == json.loads(kel.json.dumps(obj)) by construction.
//
// The GIL is held throughout: every event makes or stores a Python object.
// The sink calls only the C API's constructors and the exact dict's and
// list's stores with str keys, none of which runs Python code.

// First, for Python.h: the C API wants it before any standard header.
#include "Companions.h"

// Then the others.
#include <cstdint>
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

// kel.to_dict (python/kel/_api.py gives it its signature and documentation).
PyMethodDef kFunctions[] = {
    {"_to_dict", ToDict, METH_VARARGS, "Implementation of kel.to_dict."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int InitDicts(PyObject* module) { return PyModule_AddFunctions(module, kFunctions); }

}  // namespace Python
}  // namespace Kel
