// What the binding offers the package's own tests: a table of functions in
// the capsule `kel._kel._testing_api`, read by the test-only module
// `_kel_testing` (tests/python/testing), which is built with the tests and
// never installed. The module loads against the same `_kel` (and so the
// same libraries) as the package it tests.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>

namespace Strob {
class AllocationHook;
}  // namespace Strob
namespace Pyrm {
class DataObject;
}  // namespace Pyrm

namespace Kel {
namespace Python {

// The capsule's name, which is also its place: module kel._kel, attribute
// _testing_api (PyCapsule_Import).
constexpr const char kTestingCapsule[] = "kel._kel._testing_api";

// Raised when the table changes its layout.
constexpr unsigned kTestingVersion = 2;

struct TestingApi {
  unsigned version;  // kTestingVersion
  // RaiseCurrent: the Python exception of the C++ exception being handled
  // (call inside a catch block), as every call of the module raises it.
  PyObject* (*raiseCurrent)();
  // UnwrapData: the data object (fault included) a wrapper holds.
  Pyrm::DataObject* (*unwrapData)(PyObject* object, const char* what);
  // WrapperCount: the live wrappers of data objects and faults.
  std::size_t (*wrapperCount)();
  // How many times calls let the GIL go (WithoutGilIfLong) so far.
  std::size_t (*gilReleases)();
  // The runtime's SetAllocationHook as the binding's libraries have it
  // (the test module checks that it loaded the same ones).
  Strob::AllocationHook* (*setAllocationHook)(Strob::AllocationHook* hook);
  // Stores `number` unchecked in the native enumeration field `key` (its
  // name) of a data object, or in item `key` of a live enum array, as C++
  // may store a value the enumeration does not list: 0, or -1 with an
  // error set.
  int (*storeEnumNumber)(PyObject* target, PyObject* key, int number);
};

}  // namespace Python
}  // namespace Kel
