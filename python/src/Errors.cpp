// (in progress)
#include "Binding.h"

namespace Kel {
namespace Python {

int InitErrors(PyObject*) { return 0; }

}  // namespace Python
}  // namespace Kel
