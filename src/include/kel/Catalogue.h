// Making sure the catalogue's type descriptors are loaded.
#pragma once

#include "pyrm/Type.h"

namespace Kel {

// The descriptor module of libquonImpl: every data-object, fault, interface,
// array and enumeration type of the catalogue.
//
// A program that reaches the catalogue only through Pyrm::TypeRegistry
// (looking types up by name, building objects through their descriptors)
// names no symbol of libquonImpl, so the linker leaves the library out
// (--as-needed, the default of most toolchains) and the registry finds none
// of its types. Calling this function once, anywhere in the program, links
// the library in; from then on every lookup finds the catalogue's types.
// Constant time; allocates nothing; throws nothing.
__attribute__((visibility("default"))) const Pyrm::TypeModule& LoadCatalogue() noexcept;

}  // namespace Kel
