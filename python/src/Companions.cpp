// The companion libraries from Python: kel.json (Json.cpp; its streams,
// Lines.cpp), kel.diff and the patches (Change.cpp), the registry
// (Registry.cpp), and the capsule through which the package's own tests
// reach the binding (Testing.cpp).
#include "Companions.h"

namespace Kel {
namespace Python {

int InitCompanions(PyObject* module) {
  if (InitJson(module) < 0 || InitLines(module) < 0 || InitChange(module) < 0 ||
      InitRegistry(module) < 0 || InitTesting(module) < 0) {
    return -1;
  }
  return 0;
}

}  // namespace Python
}  // namespace Kel
