// (in progress)
#include "Binding.h"

namespace Kel {
namespace Python {

int InitObjects(PyObject*) { return 0; }

}  // namespace Python
}  // namespace Kel
