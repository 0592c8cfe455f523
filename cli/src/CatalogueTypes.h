// The types of the catalogue as the commands name and list them.
#pragma once
#include <string>
#include <vector>

#include "pyrm/Type.h"

namespace KelTool {

// Every data-object, interface and enumeration descriptor, sorted by schema
// name. Loads the catalogue first.
std::vector<Pyrm::Type*> CatalogueTypes();

// The catalogue type named `name` by any name Pyrm::LookUpType accepts
// (schema name, C++ name, unique short name, any of them ignoring case).
// Throws ToolError with the lookup's message (every type of an ambiguous
// short name, or the closest names) when there is none.
Pyrm::Type& FindType(const std::string& name);

// "data", "fault", "interface" or "enum".
const char* KindLabel(const Pyrm::Type& type);

}  // namespace KelTool
