// Checks of a resolved catalogue that hold for the whole model rather than
// for one declaration.
#pragma once

#include <vector>

#include "Model.h"

namespace kelgen {

// Appends an error for two enumerations that make the same constant name,
// and for class headers that would include one another in a cycle (such a
// catalogue cannot be declared in C++). Run by Resolve once names resolve.
void Validate(const Catalogue& catalogue, std::vector<SchemaError>& errors);

}  // namespace kelgen
