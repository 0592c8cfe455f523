// The catalogue's counts, for `kelgen --stats`.
#pragma once

#include <ostream>

#include "Model.h"

namespace kelgen {

void PrintStats(const Catalogue& catalogue, std::ostream& out);

}  // namespace kelgen
