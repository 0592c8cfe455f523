// The layouts of data and fault wrappers, and what the files of wrappers,
// classes and field accessors share about them. Private to the extension.
#pragma once

#include "Binding.h"

namespace Kel {
namespace Python {

// The wrapper of the nested data object last read through one of a
// wrapper's reference fields (a strong reference), and that object. A read
// of a reference field whose member is still `object` returns `wrapper`
// without a lookup or a new wrapper; any other read replaces it. Only
// wrappers of made data classes are kept (they hold nothing of Python's, so
// keeping one makes no cycle the collector would have to see).
struct Kept {
  Pyrm::Any* object = nullptr;
  PyObject* wrapper = nullptr;
};

struct DataWrapper {
  PyObject ob_base;
  Pyrm::DataObject* object;
  PyObject* weakrefs;
  Kept kept;
};

struct FaultWrapper {
  PyBaseExceptionObject base;
  Pyrm::DataObject* object;
  Kept kept;
};

template <bool Fault>
inline Pyrm::DataObject*& ObjectOf(PyObject* self) {
  if constexpr (Fault) {
    return reinterpret_cast<FaultWrapper*>(self)->object;
  } else {
    return reinterpret_cast<DataWrapper*>(self)->object;
  }
}

template <bool Fault>
inline Kept& KeptOf(PyObject* self) {
  if constexpr (Fault) {
    return reinterpret_cast<FaultWrapper*>(self)->kept;
  } else {
    return reinterpret_cast<DataWrapper*>(self)->kept;
  }
}

// Wraps `member` (Wrap) and keeps the wrapper in `kept` (the kept child of
// `self`) when it is one of a made data class and keeping it closes no loop
// of kept wrappers, releasing the one kept before.
PyObject* WrapAndKeep(PyObject* self, Kept& kept, Pyrm::Any* member);
// Releases a kept wrapper and, without recursion, the wrappers kept by
// those that die with it.
void ReleaseKept(PyObject* wrapper);

// The Python value of a reference member read through the wrapper `self`:
// the kept wrapper while the member still holds its object (the common
// read), otherwise through WrapAndKeep.
template <bool Fault>
inline PyObject* ReadReference(PyObject* self, Pyrm::Any* member) {
  Kept& kept = KeptOf<Fault>(self);
  if (member == kept.object && member != nullptr) {
    Py_INCREF(kept.wrapper);
    return kept.wrapper;
  }
  return WrapAndKeep(self, kept, member);
}

// After a store through `self` replaced the reference `old`: a wrapper kept
// for `old` is released, so that the object assigned away is not held.
template <bool Fault>
inline void ForgetKept(PyObject* self, const Pyrm::Any* old) {
  Kept& kept = KeptOf<Fault>(self);
  if (kept.object == nullptr || kept.object != old) return;
  PyObject* wrapper = kept.wrapper;
  kept = Kept{};
  ReleaseKept(wrapper);
}

// The getset functions of a field of a data (Fault false) or fault class:
// the accessors of the field's kind, installed directly in its descriptor.
struct MemberFunctions {
  getter get;
  setter set;
};
MemberFunctions MemberFunctionsOf(const Pyrm::FieldInfo& field, bool fault);

}  // namespace Python
}  // namespace Kel
