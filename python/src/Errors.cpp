// C++ exceptions as Python ones. Every call into C++ ends in
// `catch (...) { return RaiseCurrent(); }`, which rethrows the exception
// being handled and sets its Python counterpart:
//   a fault's exception            its fault's class, holding the same fault
//   Kel::Json::DecodeError         kel.json.DecodeError (line, column, path)
//   Kel::Json::EncodeError         kel.json.EncodeError (path)
//   Kel::Change::PatchError, ...   kel.PatchError, kel.ChangeError, kel.PathError
//   Strob::TypeMismatchException   TypeError
//   out of range, bad format       ValueError (IndexError for an array index)
//   Strob::StackExhaustedException RecursionError
//   std::bad_alloc                 MemoryError
//   anything else                  RuntimeError with its what()

// First, for Python.h: the C API wants it before any standard header.
#include "Companions.h"

// Then the others.
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "kel/change/Patch.h"
#include "kel/change/Path.h"
#include "kel/change/Report.h"
#include "kel/json/Json.h"
#include "pyrm/Fault.h"
#include "strob/Stack.h"

namespace Kel {
namespace Python {
namespace {

// The exception classes made by InitErrors, held for the process's life
// (the module keeps them too).

// C++ text (UTF-8, but a message may quote bytes that are not) as str.
PyObject* Text(const std::string& text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

// Sets attribute `name` of `object` to `value` (a new reference, consumed;
// null leaves the error of its making).
bool SetAttribute(PyObject* object, const char* name, PyObject* value) {
  if (value == nullptr) return false;
  const int result = PyObject_SetAttrString(object, name, value);
  Py_DECREF(value);
  return result == 0;
}

PyObject* Size(std::size_t value) { return PyLong_FromSize_t(value); }
// A 1-based position of the codec, or None where it is unknown (0).
PyObject* Position(std::size_t value) {
  if (value == 0) Py_RETURN_NONE;
  return PyLong_FromSize_t(value);
}

// Every error of a decode, as a list of (line, column, path, message).
PyObject* Errors(const Json::DecodeError& error) {
  Owned list(PyList_New(0));
  if (list.p == nullptr) return nullptr;
  for (const Json::DecodeError::Error& e : error.Errors()) {
    Owned line(Position(e.line)), column(Position(e.column)), path(Text(e.path)),
        message(Text(e.message));
    if (line.p == nullptr || column.p == nullptr || path.p == nullptr || message.p == nullptr) {
      return nullptr;
    }
    Owned item(PyTuple_Pack(4, line.p, column.p, path.p, message.p));
    if (item.p == nullptr || PyList_Append(list.p, item.p) < 0) return nullptr;
  }
  return list.release();
}

// Raises `cls(message)` with the attributes `set` gives it.
template <class SetAttributes>
void RaiseWith(PyObject* cls, const std::string& message, SetAttributes set) {
  PyObject* text = Text(message);
  if (text == nullptr) return;
  PyObject* error = PyObject_CallOneArg(cls, text);
  Py_DECREF(text);
  if (error == nullptr) return;
  if (set(error)) PyErr_SetObject(cls, error);
  Py_DECREF(error);
}

// The fault's own class, holding the same fault; its str() is
// Kel::ToString of the exception (the class makes it from the fault).
void RaiseFault(const Pyrm::MethodFault::Exception& error) {
  Pyrm::MethodFault* fault = error.GetFault();
  if (fault == nullptr) {
    PyErr_SetString(PyExc_RuntimeError, Kel::ToString(error).c_str());
    return;
  }
  PyObject* instance = Wrap(fault);
  if (instance == nullptr) return;
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance)), instance);
  Py_DECREF(instance);
}

// Array indexes out of range read "index 5 is out of range for an array of
// length 3" (pyrm/Array.h).
bool IsIndexError(const std::out_of_range& error) {
  return std::strncmp(error.what(), "index ", 6) == 0;
}

void SetCurrent() {
  try {
    throw;
  } catch (const Pyrm::MethodFault::Exception& error) {
    RaiseFault(error);
  } catch (const Json::DecodeError& error) {
    RaiseWith(gState.decodeError, error.what(), [&](PyObject* e) {
      return SetAttribute(e, "line", Position(error.Line())) &&
             SetAttribute(e, "column", Position(error.Column())) &&
             SetAttribute(e, "path", Text(error.Path())) &&
             SetAttribute(e, "message", Text(error.Message())) &&
             SetAttribute(e, "errors", Errors(error));
    });
  } catch (const Json::EncodeError& error) {
    RaiseWith(gState.encodeError, error.what(),
              [&](PyObject* e) { return SetAttribute(e, "path", Text(error.Path())); });
  } catch (const Change::PatchError& error) {
    RaiseWith(gState.patchError, error.what(), [&](PyObject* e) {
      PyObject* operation = error.Operation() == Change::PatchError::kDocument
                                ? Py_NewRef(Py_None)
                                : Size(error.Operation());
      return SetAttribute(e, "operation", operation) && SetAttribute(e, "op", Text(error.Op())) &&
             SetAttribute(e, "path", Text(error.Path())) &&
             SetAttribute(e, "message", Text(error.Message())) &&
             SetAttribute(e, "line", Position(error.Line())) &&
             SetAttribute(e, "column", Position(error.Column()));
    });
  } catch (const Change::ChangeError& error) {
    RaiseWith(gState.changeError, error.what(), [&](PyObject* e) {
      return SetAttribute(e, "path", Text(error.Path())) &&
             SetAttribute(e, "message", Text(error.Message()));
    });
  } catch (const Change::PathError& error) {
    RaiseWith(gState.pathError, error.what(), [&](PyObject* e) {
      return SetAttribute(e, "path", Text(error.Path())) &&
             SetAttribute(e, "failed_at", Text(error.FailedAt())) &&
             SetAttribute(e, "message", Text(error.Message()));
    });
  } catch (const Strob::StackExhaustedException& error) {
    PyErr_SetString(PyExc_RecursionError, error.what());
  } catch (const Strob::TypeMismatchException& error) {
    PyErr_SetString(PyExc_TypeError, error.what());
  } catch (const Strob::OutOfRangeException& error) {
    PyErr_SetString(PyExc_ValueError, error.what());
  } catch (const Strob::FormatException& error) {
    PyErr_SetString(PyExc_ValueError, error.what());
  } catch (const Strob::NotInitializedException& error) {
    PyErr_SetString(PyExc_ValueError, error.what());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::out_of_range& error) {
    PyErr_SetString(IsIndexError(error) ? PyExc_IndexError : PyExc_ValueError, error.what());
  } catch (const std::invalid_argument& error) {
    PyErr_SetString(PyExc_ValueError, error.what());
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_RuntimeError, error.what());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "unknown C++ exception");
  }
}

// A new exception class `name` ("kel.json.DecodeError") deriving from
// `base`, with `attributes` (None by default on the class, so that an
// instance made in Python has them too), added to `module` as `attr`.
PyObject* MakeClass(PyObject* module, const char* attr, const char* name, PyObject* base,
                    const char* doc, const char* const* attributes) {
  PyObject* dict = PyDict_New();
  if (dict == nullptr) return nullptr;
  for (const char* const* a = attributes; *a != nullptr; ++a) {
    if (PyDict_SetItemString(dict, *a, Py_None) < 0) {
      Py_DECREF(dict);
      return nullptr;
    }
  }
  PyObject* cls = PyErr_NewExceptionWithDoc(name, doc, base, dict);
  Py_DECREF(dict);
  if (cls == nullptr) return nullptr;
  if (PyModule_AddObjectRef(module, attr, cls) < 0) {
    Py_DECREF(cls);
    return nullptr;
  }
  return cls;  // the process keeps this reference
}

}  // namespace

namespace {
thread_local bool tGilLost = false;
}  // namespace

void LoseGil() noexcept {
  tGilLost = true;
  gState.gilLosses.fetch_add(1, std::memory_order_relaxed);
}

bool GilLostHere() noexcept { return tGilLost; }

void TakeGilBack(PyThreadState* state) {
  try {
    PyEval_RestoreThread(state);
  } catch (abi::__forced_unwind&) {
    LoseGil();
    throw;
  }
}

PyObject* RaiseCurrent() {
  try {
    throw;
  } catch (abi::__forced_unwind&) {
    throw;  // a thread being ended: on to its top
  } catch (...) {
  }
  // An error a Python callback left is the one to report.
  if (PyErr_Occurred() != nullptr) return nullptr;
  try {
    SetCurrent();
  } catch (...) {  // making the Python exception ran out of memory
    PyErr_NoMemory();
  }
  return nullptr;
}

int RaiseCurrentInt() {
  RaiseCurrent();
  return -1;
}

PyObject* DecodeWarningClass() { return gState.decodeWarning; }

int InitErrors(PyObject* module) {
  static const char* const kDecode[] = {"line", "column", "path", "message", nullptr};
  static const char* const kDecodeError[] = {"line",    "column", "path",
                                             "message", "errors", nullptr};
  static const char* const kEncode[] = {"path", nullptr};
  static const char* const kPatch[] = {"operation", "op",     "path", "message",
                                       "line",      "column", nullptr};
  static const char* const kChange[] = {"path", "message", nullptr};
  static const char* const kPath[] = {"path", "failed_at", "message", nullptr};
  gState.decodeError = MakeClass(
      module, "_DecodeError", "kel.json.DecodeError", PyExc_ValueError,
      "A document that could not be decoded: `line` and `column` (1-based, the column in "
      "bytes), `path` (the property path, \"\" at the root), `message` (without the position) "
      "of the first error; `errors`, every error found (kel.json.loads(max_errors=N)), each as "
      "(line, column, path, message).",
      kDecodeError);
  gState.encodeError =
      MakeClass(module, "_EncodeError", "kel.json.EncodeError", PyExc_ValueError,
                "A value that cannot be written as JSON; `path` names where.", kEncode);
  gState.decodeWarning = MakeClass(
      module, "_DecodeWarning", "kel.json.DecodeWarning", PyExc_UserWarning,
      "Something a lenient or template decode skipped or filled in: `line`, `column`, `path`.",
      kDecode);
  gState.patchError = MakeClass(
      module, "PatchError", "kel.PatchError", PyExc_ValueError,
      "A patch that cannot be applied (nothing was changed): `operation` (0-based index, None for "
      "the document as a whole), `op`, `path`, `message`, and `line` and `column` in the patch "
      "text where known.",
      kPatch);
  gState.changeError = MakeClass(
      module, "ChangeError", "kel.ChangeError", PyExc_ValueError,
      "A comparison that cannot be made (a duplicate or missing key, a bad pattern, a graph too "
      "deep): `path`, `message`.",
      kChange);
  gState.pathError =
      MakeClass(module, "PathError", "kel.PathError", PyExc_ValueError,
                "A property path that cannot be read or does not fit the value: `path` "
                "(the whole path), `failed_at` (up to the failing step), `message`.",
                kPath);
  return gState.decodeError && gState.encodeError && gState.decodeWarning && gState.patchError &&
                 gState.changeError && gState.pathError
             ? 0
             : -1;
}

}  // namespace Python
}  // namespace Kel
