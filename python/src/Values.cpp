// (in progress)
#include "Binding.h"

namespace Kel {
namespace Python {

int InitValues(PyObject*) { return 0; }

}  // namespace Python
}  // namespace Kel
