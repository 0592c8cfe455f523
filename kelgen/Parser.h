// Reads schema files into the catalogue model.
#pragma once

#include <string>
#include <vector>

#include "Model.h"

namespace kelgen {

// Parses one file's text. Throws SchemaError.
void ParseSchema(const std::string& file, const std::string& text, Catalogue& catalogue,
                 std::vector<SchemaError>& errors);

}  // namespace kelgen
