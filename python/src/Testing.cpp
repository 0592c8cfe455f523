// The capsule through which the package's own tests reach the binding
// (TestingApi.h): the hooks themselves live in the test-only module
// `_kel_testing`, which the package does not install.

// First, for Python.h: the C API wants it before any standard header.
#include "Companions.h"

// Then the others.
#include "TestingApi.h"
#include "strob/Memory.h"

namespace Kel {
namespace Python {
namespace {

std::size_t GilReleases() { return gGilReleases; }

const TestingApi kTestingApi = {
    kTestingVersion, &RaiseCurrent, &UnwrapData,
    &WrapperCount,   &GilReleases,  &Strob::SetAllocationHook,
};

}  // namespace

int InitTesting(PyObject* module) {
  PyObject* capsule =
      PyCapsule_New(const_cast<TestingApi*>(&kTestingApi), kTestingCapsule, nullptr);
  if (capsule == nullptr) return -1;
  const int added = PyModule_AddObjectRef(module, "_testing_api", capsule);
  Py_DECREF(capsule);
  return added;
}

}  // namespace Python
}  // namespace Kel
