// (in progress)
#include "Binding.h"

namespace Kel {
namespace Python {

int InitCompanions(PyObject*) { return 0; }

}  // namespace Python
}  // namespace Kel
