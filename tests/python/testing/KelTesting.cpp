// _kel_testing: the hooks of the package's own tests, built with the tests
// and never installed. It reaches the binding through the capsule that
// kel._kel exports (python/src/TestingApi.h), so it works on the package
// it is loaded beside, the installed one included:
//   count_blocks(on)          installs (resetting the count) or removes the
//                             counting of the runtime's blocks
//   live_blocks()             blocks allocated minus blocks released since
//                             counting started
//   fail_allocation_after(n)  n more runtime allocations succeed (n >= 0),
//                             the next one throws std::bad_alloc, once;
//                             None disarms
//   throw(kind, fault=None)   throws a C++ exception of `kind` (see
//                             ThrowKind) and raises it as every call of
//                             kel._kel does
//   wrapper_count()           the live wrappers of data objects and faults
//   gil_releases()            how many times calls of kel._kel let the GIL
//                             go so far
//   store_enum_number(target, key, number)
//                             stores a 32-bit value unchecked in a native
//                             enumeration's field (key its name) or array
//                             item (key its index), as C++ may
// The allocation hook sees every block of the object model (objects,
// optional strings, array buffers) and nothing else; it runs on whatever
// thread allocates, the GIL held or not: its state is atomic.

// First, for Python.h: the C API wants it before any standard header.
#include "TestingApi.h"

// Then the others.
#include <atomic>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>
#include <typeinfo>

#include "kel/change/Patch.h"
#include "kel/change/Path.h"
#include "kel/change/Report.h"
#include "kel/json/Json.h"
#include "pyrm/Array.h"
#include "pyrm/Fault.h"
#include "strob/Memory.h"
#include "strob/Stack.h"

namespace Kel {
namespace Python {
namespace {

const TestingApi* gApi = nullptr;

class TestingHook final : public Strob::AllocationHook {
 public:
  void OnAllocate(void*, std::size_t) override {
    if (failAfter_.load(std::memory_order_relaxed) > 0 &&
        failAfter_.fetch_sub(1, std::memory_order_relaxed) == 1) {
      throw std::bad_alloc();
    }
    live_.fetch_add(1, std::memory_order_relaxed);
  }
  void OnRelease(void*, std::size_t) noexcept override {
    live_.fetch_sub(1, std::memory_order_relaxed);
  }

  std::atomic<long> live_{0};
  // The allocations left up to and including the one that fails; 0: none
  // fails. A count taken below 0 by racing threads means the same.
  std::atomic<long> failAfter_{0};
  bool counting_ = false;  // changed with the GIL held
};

TestingHook gHook;

// Installed while counting or armed, so that the runtime pays for no hook
// otherwise.
void Update() {
  const bool wanted = gHook.counting_ || gHook.failAfter_.load() > 0;
  gApi->setAllocationHook(wanted ? &gHook : nullptr);
}

PyObject* CountBlocks(PyObject*, PyObject* on) {
  const int flag = PyObject_IsTrue(on);
  if (flag < 0) return nullptr;
  gHook.counting_ = flag != 0;
  gHook.live_.store(0);
  Update();
  Py_RETURN_NONE;
}

PyObject* LiveBlocks(PyObject*, PyObject*) { return PyLong_FromLong(gHook.live_.load()); }

PyObject* FailAllocationAfter(PyObject*, PyObject* n) {
  long count = 0;
  if (n != Py_None) {
    count = PyLong_AsLong(n);
    if (count == -1 && PyErr_Occurred() != nullptr) return nullptr;
    if (count < 0 || count == LONG_MAX) {
      PyErr_SetString(PyExc_ValueError, "fail_allocation_after() wants n >= 0 or None");
      return nullptr;
    }
  }
  gHook.failAfter_.store(n == Py_None ? 0 : count + 1);
  Update();
  Py_RETURN_NONE;
}

// Throws the C++ exception `kind` names, as the libraries throw it: a
// fault's own exception ("fault", `fault` a fault object), the codec's and
// the change library's errors, the runtimes' exceptions and standard ones.
// Returns false, setting ValueError, for a kind it does not know.
bool ThrowKind(const char* kind, PyObject* fault) {
  auto is = [kind](const char* name) { return std::strcmp(kind, name) == 0; };
  if (is("fault")) {
    Pyrm::DataObject* object = gApi->unwrapData(fault, "fault");
    if (object == nullptr) return false;
    if (!object->_GetDataType()->IsFault()) {
      PyErr_SetString(PyExc_TypeError, "throw(\"fault\", fault) wants a fault");
      return false;
    }
    static_cast<Pyrm::MethodFault*>(object)->Throw();
  }
  if (is("decode")) throw Json::DecodeError("bad value", ".a[1]", 3, 7);
  if (is("encode")) throw Json::EncodeError("nested deeper than 1000 levels", ".a");
  if (is("patch")) throw Change::PatchError("no such member", 2, "replace", "/a", 4, 5);
  if (is("patch-document"))
    throw Change::PatchError("malformed", Change::PatchError::kDocument, "", "");
  if (is("change")) throw Change::ChangeError("duplicate key", ".a[2]");
  if (is("path")) throw Change::PathError("no field \"b\"", ".a.b.c", ".a.b");
  if (is("type")) Strob::ThrowTypeMismatchException(typeid(int), typeid(long));
  if (is("range")) throw Strob::OutOfRangeException("month 13 is out of range 1..12");
  if (is("format")) throw Strob::FormatException("expected a digit", 6);
  if (is("unset")) throw Strob::NotInitializedException();
  if (is("stack")) throw Strob::StackExhaustedException();
  if (is("memory")) throw std::bad_alloc();
  if (is("index")) Pyrm::internal::ThrowIndexOutOfRange(5, 3);
  if (is("out_of_range")) throw std::out_of_range("basic_string::at");
  if (is("argument")) throw std::invalid_argument("null root");
  if (is("runtime")) throw std::runtime_error("something else");
  if (is("other")) throw 42;
  PyErr_Format(PyExc_ValueError, "throw() knows no kind \"%s\"", kind);
  return false;
}

PyObject* Throw(PyObject*, PyObject* args) {
  const char* kind;
  PyObject* fault = Py_None;
  if (!PyArg_ParseTuple(args, "s|O:throw", &kind, &fault)) return nullptr;
  try {
    ThrowKind(kind, fault);
    return nullptr;
  } catch (...) {
    return gApi->raiseCurrent();
  }
}

PyObject* WrapperCount(PyObject*, PyObject*) { return PyLong_FromSize_t(gApi->wrapperCount()); }

PyObject* GilReleases(PyObject*, PyObject*) { return PyLong_FromSize_t(gApi->gilReleases()); }

PyObject* StoreEnumNumber(PyObject*, PyObject* args) {
  PyObject* target;
  PyObject* key;
  int number;
  if (!PyArg_ParseTuple(args, "OOi:store_enum_number", &target, &key, &number)) return nullptr;
  if (gApi->storeEnumNumber(target, key, number) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyMethodDef kFunctions[] = {
    {"count_blocks", CountBlocks, METH_O,
     "count_blocks(on, /)\n--\n\nCounts the runtime's live blocks from now (on) or stops."},
    {"live_blocks", LiveBlocks, METH_NOARGS,
     "live_blocks()\n--\n\nRuntime blocks allocated minus released since counting started."},
    {"fail_allocation_after", FailAllocationAfter, METH_O,
     "fail_allocation_after(n, /)\n--\n\nn more runtime allocations succeed, the next one "
     "raises MemoryError (once); None disarms."},
    {"throw", Throw, METH_VARARGS,
     "throw(kind, fault=None, /)\n--\n\nThrows a C++ exception of `kind` (\"fault\", \"decode\", "
     "\"encode\", \"patch\", \"patch-document\", \"change\", \"path\", \"type\", \"range\", "
     "\"format\", \"unset\", \"stack\", \"memory\", \"index\", \"out_of_range\", \"argument\", "
     "\"runtime\", \"other\") and raises it as every call of kel._kel does."},
    {"wrapper_count", WrapperCount, METH_NOARGS,
     "wrapper_count()\n--\n\nThe live wrappers of data objects and faults."},
    {"gil_releases", GilReleases, METH_NOARGS,
     "gil_releases()\n--\n\nHow many times calls of kel._kel let the GIL go so far."},
    {"store_enum_number", StoreEnumNumber, METH_VARARGS,
     "store_enum_number(target, key, number, /)\n--\n\nStores `number` unchecked in the native "
     "enumeration field `key` of a data object, or in item `key` of a live enum array."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "_kel_testing",
    "Hooks of the package kel's own tests (not installed).",
    -1,
    kFunctions,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace Python
}  // namespace Kel

PyMODINIT_FUNC PyInit__kel_testing() {
  using namespace Kel::Python;
  const auto* api = static_cast<const TestingApi*>(PyCapsule_Import(kTestingCapsule, 0));
  if (api == nullptr) return nullptr;
  if (api->version != kTestingVersion) {
    PyErr_Format(PyExc_ImportError, "_kel_testing wants the table version %u of kel._kel, not %u",
                 kTestingVersion, api->version);
    return nullptr;
  }
  // The exceptions thrown here must be the ones kel._kel translates, and
  // the allocation hook the one its runtime calls: one copy of each library.
  if (api->setAllocationHook != &Strob::SetAllocationHook) {
    PyErr_SetString(PyExc_ImportError,
                    "_kel_testing loaded other copies of the runtime libraries than kel._kel");
    return nullptr;
  }
  gApi = api;
  return PyModule_Create(&kModule);
}
