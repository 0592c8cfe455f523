// What each part of the extension offers the others. The extension `_kel`
// converts values and forwards calls to the registry, the codec and the
// change library; it holds no second implementation of either.
//
// Parts (one file each, or a few when a part grows):
//   Module.cpp     the module's initialisation, calling each part's Init
//   Objects        wrappers of data objects and faults, the identity cache,
//                  Wrap / UnwrapData (Wrappers.cpp), the classes made from
//                  descriptors (ClassOf), faults as a tree of Exception
//                  classes (Classes.cpp), construction and attribute access
//                  (Attributes.cpp), repr, ==, copy, pickle (Protocol.cpp)
//   Values.cpp     one conversion per field kind (GetField / SetField /
//                  Annotation), MoRef, boxed values, enumerations
//   Arrays.cpp     live typed sequences over array members and arrays
//   Errors.cpp     C++ exceptions as Python ones (RaiseCurrent)
//   Companions.cpp kel.json, kel.diff, patches, resolve, size, the registry,
//                  the tests' capsule (Testing.cpp, TestingApi.h)
//   Gil.cpp        when a call lets the GIL go (WithoutGilIfLong below)
//   State.h        the process-wide state: every class, imported object,
//                  interned name and table of the extension, in one
//                  declared structure (gState), kept for the process's life
//
// Every function here is called with the GIL held. Functions returning
// PyObject* return a new reference, or null with a Python error set;
// functions returning int return 0, or -1 with a Python error set.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <cxxabi.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "State.h"
#include "pyrm/Any.h"
#include "pyrm/Type.h"
#include "strob/Object.h"

namespace Kel {
namespace Python {

// ---- Objects ----------------------------------------------------------

// The Python object standing for `value`: the one wrapper of a data object
// or fault while that wrapper lives (the same Python object each time), a
// MoRef, the Python value of a boxed value, a live sequence over an array;
// None for null.
PyObject* Wrap(Pyrm::Any* value);
// The data object (fault included) a wrapper holds, borrowed from the
// wrapper; null with TypeError set when `object` is not one (`what` names
// the argument in the message).
Pyrm::DataObject* UnwrapData(PyObject* object, const char* what);
// The number of live wrappers of data objects and faults (the identity
// cache's size).
std::size_t WrapperCount();
// The Python class of a data, fault, interface or enumeration type, made
// on first use; null with an error set for other types.
PyObject* ClassOf(const Pyrm::Type* type);

// ---- Values -----------------------------------------------------------

// The member of `field` in `object` as its Python value.
PyObject* GetField(const Pyrm::FieldInfo& field, Pyrm::DataObject* object);
// Converts `value` and stores it in the member; on error changes nothing.
int SetField(const Pyrm::FieldInfo& field, Pyrm::DataObject* object, PyObject* value);
// The field's type as a Python annotation, as the stubs write it.
std::string Annotation(const Pyrm::FieldInfo& field);
// A Python value as a value of an `any` member or item (a wrapper's object,
// a kel.Boxed keeping its box, a plain value in its natural box); a null
// Ref with an error set when it has no such form, and with none for None.
Strob::Ref<Pyrm::Any> ToAny(PyObject* value);
// One plain value, of the member type T of a value kind (bool, signed
// char, short, int, long, float, double, std::string, the date-time,
// std::vector<unsigned char>, TypeName, PropertyPath, MethodName, Uri), to
// and from Python; FromPython checks type and range, naming `what` (the
// field or item) in its message, and leaves `out` unchanged on error. The
// conversions of fields, boxed values and array items alike.
template <class T>
PyObject* ToPython(const T& value);
template <class T>
int FromPython(PyObject* value, T& out, const char* what);
// A value of a native enumeration, in a field, an array item or a change
// report alike: the member of the enumeration's class, or the number (an
// int) of a value outside the enumeration, which only C++ stores; an int
// for a null `type`. And back: a member or a value string, as its 32-bit
// value; TypeError or ValueError naming `what` (the value strings when they
// are few, the closest one) otherwise.
PyObject* EnumToPython(const Pyrm::EnumType* type, std::int32_t value);
int EnumFromPython(const Pyrm::EnumType* type, PyObject* value, std::int32_t& out,
                   const char* what);
// The Python forms of values that are not data objects; Wrap calls them.
PyObject* WrapBoxed(Pyrm::Any* boxed);
PyObject* WrapMoRef(Pyrm::DataObject* moRef);
PyObject* MakeEnumClass(const Pyrm::EnumType* type);
// A value as a plain Python value: a boxed plain value as the value alone
// (an int for a boxed short, where Wrap gives a kel.BoxedInt remembering
// the box), anything else as Wrap gives it.
PyObject* PlainValue(Pyrm::Any* value);

// ---- Arrays -----------------------------------------------------------

// A live sequence over an array that is not a member (a boxed array).
PyObject* WrapArray(Pyrm::Any* array);
// A live sequence over the array member of `field` in `object` (holding a
// reference on `object`); an unset member is made on the first change.
PyObject* WrapArrayMember(const Pyrm::FieldInfo& field, Pyrm::DataObject* object);
// A new array of `type` (count held by the Ref) with the items of
// `iterable` (any iterable but str and bytes), each converted and checked as
// an item of such an array; a null Ref with an error naming `what` when one
// is refused. For SetField on array fields (Values: store it with
// FieldInfo::SetArray) and boxes of array types.
Strob::Ref<Pyrm::Any> MakeArray(const Pyrm::ArrayType& type, PyObject* iterable, const char* what);
// True when `object` is a live sequence (the module's `_Array`, which the
// package shows as kel.pyrm.Array), with the array it stands for in `array`
// (null for an unset member); false, setting nothing, otherwise.
bool GetArrayOf(PyObject* object, Strob::Ref<Pyrm::Any>& array);
// The same for a place that holds a value, never an unset array (an `any`
// field, an item of an `any[]` or data array, a box): an unset member's
// array is a new empty array of its type, as copying it gives. 1 with the
// array, 0 when `object` is not a live sequence, -1 with an error set.
int GetArrayValueOf(PyObject* object, Strob::Ref<Pyrm::Any>& array);

// ---- Shared ------------------------------------------------------------

// Takes the GIL back after PyEval_SaveThread. A daemon thread that finds
// the interpreter finalising is ended here by CPython (pthread_exit): its
// forced unwind passes up to the thread's top (RaiseCurrent lets it
// through), and what the frames it passes hold of Python's is left to the
// dying interpreter (GilLost), as a C extension's frames leave it.
void TakeGilBack(PyThreadState* state);

// Marks this thread as ended without the GIL (TakeGilBack does, and so
// does a forced unwind of released-GIL work): Python objects must not be
// touched on its way out.
void LoseGil() noexcept;

// True on a thread being ended without the GIL. Threads so ended are
// counted, so that the others ask their thread-local flag only after one
// was (at the interpreter's exit).
bool GilLostHere() noexcept;
inline bool GilLost() noexcept {
  return gState.gilLosses.load(std::memory_order_relaxed) != 0 && GilLostHere();
}

// ---- When to let the GIL go --------------------------------------------
//
// One rule for every call that may run long in C++: the call estimates its
// work in steps, one object, field or array item visited, or kBytesPerStep
// bytes of a text read (WorkOfGraph, WorkOfText; a call adds the estimates
// of its inputs), and runs without the GIL from kLongWork steps on
// (WithoutGilIfLong). A step takes some nanoseconds (comparing, copying,
// encoding a field; decoding a few bytes), so a call below the threshold
// takes about ten microseconds at most: less than what letting the GIL go
// costs it when another thread then holds the GIL (the caller waits for
// that thread's turn). The estimate of a graph stops counting at
// kLongWork, so it costs no more than a short call's work itself. Calls
// whose work follows a path, not a graph (kel.resolve), are never long.
//
// Letting the GIL go is sound because the call's values are held by Strob
// references for the call, and the work touches no Python object.
constexpr std::size_t kLongWork = 1024;
constexpr std::size_t kBytesPerStep = 4;

// The steps of reading a text of `bytes` bytes (a document to decode, a
// patch to apply).
constexpr std::size_t WorkOfText(std::size_t bytes) noexcept { return bytes / kBytesPerStep; }

// The steps of walking the graphs of `a` and `b` (either may be null): each
// object, each of its fields, each array item, counted up to kLongWork and
// no further (a graph with cycles is long).
std::size_t WorkOfGraph(const Pyrm::Any* a, const Pyrm::Any* b = nullptr) noexcept;

// How many times calls let the GIL go, for the tests of the rule.

// Runs `work` (a long C++ call whose objects are held by Strob references),
// without the GIL when `steps` reaches kLongWork. The GIL is taken back
// with no exception in flight (an exception of the work is carried past
// it, then rethrown), so that a thread ended there unwinds from a frame
// that may throw.
template <class Work>
void WithoutGilIfLong(std::size_t steps, Work&& work) {
  if (steps < kLongWork) {
    work();
    return;
  }
  ++gState.gilReleases;
  PyThreadState* state = PyEval_SaveThread();
  std::exception_ptr error;
  try {
    work();
  } catch (abi::__forced_unwind&) {  // not expected without Python calls; never swallowed
    LoseGil();
    throw;
  } catch (...) {
    error = std::current_exception();
  }
  TakeGilBack(state);
  if (error) std::rethrow_exception(error);
}

// ---- Names --------------------------------------------------------------

// The UTF-8 text of `text`, a str that names something (a type, a field,
// a pattern, an enumeration value), for C++ that reads names as C strings.
// Null with TypeError naming `what` when `text` is not a str, ValueError
// when it holds a NUL (the name would end there). The text lives as long
// as `text`.
const char* NameText(PyObject* text, const char* what);

// ---- Errors -----------------------------------------------------------

// Sets the Python exception for the C++ exception being handled and
// returns null (RaiseCurrentInt: -1). Call only inside a catch block. The
// forced unwind of a thread being ended (TakeGilBack) is rethrown, not
// turned into an error: a `catch (...)` that does not end in RaiseCurrent
// must rethrow abi::__forced_unwind itself.
PyObject* RaiseCurrent();
int RaiseCurrentInt();

// ---- Python references ------------------------------------------------

// One owned Python reference, released on every path out (C++ exceptions
// included) unless taken back.
struct Owned {
  PyObject* p;
  explicit Owned(PyObject* object = nullptr) noexcept : p(object) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (p != nullptr && !GilLost()) Py_DECREF(p);
  }
  PyObject* release() noexcept {
    PyObject* taken = p;
    p = nullptr;
    return taken;
  }
};

// ---- Python's own modules ----------------------------------------------

// `module.name` of the standard library (imported if need be), e.g.
// ImportAttribute("datetime", "datetime").
PyObject* ImportAttribute(const char* module, const char* name);

// ---- Initialisation ---------------------------------------------------

// Each part adds its functions and types to the module `_kel`. Private
// names that the package places elsewhere (kel/__init__.py): `_Array` as
// kel.pyrm.Array; `_TypeInfo` and `_FieldInfo` (the registry's answers,
// Companions) as kel.pyrm.TypeInfo and kel.pyrm.FieldInfo; `_DecodeError`,
// `_EncodeError`, `_DecodeWarning` as kel.json's (kel/json.py).
int InitObjects(PyObject* module);
int InitValues(PyObject* module);
int InitArrays(PyObject* module);
int InitErrors(PyObject* module);
int InitCompanions(PyObject* module);

}  // namespace Python
}  // namespace Kel
