// Kel::LoadCatalogue: the library's descriptor module, by a named call.
#include "include/kel/Catalogue.h"

// Defined with the generated descriptors (Module.cpp).
extern "C" const Pyrm::TypeModule* PyrmTypeModule();

namespace Kel {

const Pyrm::TypeModule& LoadCatalogue() noexcept { return *PyrmTypeModule(); }

}  // namespace Kel
