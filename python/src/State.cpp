// The extension's one State (State.h).
#include "State.h"

#include <new>

namespace Kel {
namespace Python {

// Constant-initialised (every member has a constant initialiser) and
// trivially destroyed: what it points to is never freed.
State gState;

int InitState() {
  try {
    if (gState.wrappers == nullptr) gState.wrappers = new PointerMap<PyObject*>();
    if (gState.types == nullptr) gState.types = new PointerMap<Pyrm::Type*>();
    if (gState.dataClasses == nullptr) gState.dataClasses = new PointerMap<PyObject*>();
    if (gState.classes == nullptr) gState.classes = new PointerMap<PyObject*>();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return -1;
  }
  return 0;
}

}  // namespace Python
}  // namespace Kel
