// (in progress)
#include "Binding.h"

namespace Kel {
namespace Python {

int InitArrays(PyObject*) { return 0; }

}  // namespace Python
}  // namespace Kel
