// The types of the catalogue as the commands name and list them.
#include "CatalogueTypes.h"

#include <algorithm>
#include <cstring>

#include "Common.h"
#include "kel/Catalogue.h"
#include "pyrm/TypeNames.h"

namespace KelTool {

// Lists and looks up the catalogue's types for the commands; each entry point loads the catalogue
// before reading the registry. CatalogueTypes collects the data-object, managed-object and
// enumeration descriptors through a registry callback whose context is the result vector, then
// sorts them. FindType resolves a name and refuses non-catalogue types. KindLabel names a
// descriptor's kind.
std::vector<Pyrm::Type*> CatalogueTypes() {
  Kel::LoadCatalogue();
  std::vector<Pyrm::Type*> types;
  Pyrm::TypeRegistry::ForEach(
      [](Pyrm::Type* type, void* context) {
        switch (type->GetKind()) {
          case Pyrm::TypeKind::DataObject:
          case Pyrm::TypeKind::ManagedObject:
          case Pyrm::TypeKind::Enumeration:
            // The context is the address of `types` passed after the lambda.
            static_cast<std::vector<Pyrm::Type*>*>(context)->push_back(type);
            break;
          default:
            break;
        }
      },
      &types);
  // strcmp orders by bytes, so "Zone" sorts before "alarm".
  std::sort(types.begin(), types.end(), [](const Pyrm::Type* a, const Pyrm::Type* b) {
    return std::strcmp(a->GetName(), b->GetName()) < 0;
  });
  return types;
}

const char* KindLabel(const Pyrm::Type& type) {
  switch (type.GetKind()) {
    case Pyrm::TypeKind::DataObject:
      // A data object that is a fault is labelled "fault", any other "data".
      return static_cast<const Pyrm::DataObjectType&>(type).IsFault() ? "fault" : "data";
    case Pyrm::TypeKind::ManagedObject:
      return "interface";
    case Pyrm::TypeKind::Enumeration:
      return "enum";
    default:
      return "other";
  }
}

Pyrm::Type& FindType(const std::string& name) {
  Kel::LoadCatalogue();
  const Pyrm::TypeLookup found = Pyrm::LookUpType(name);
  if (!found) throw ToolError(found.error);
  // The lookup can succeed on an array or built-in type, which the message names as such.
  if (!Pyrm::IsCatalogueType(*found.type)) {
    throw ToolError("\"" + name + "\" is " +
                    (found.type->GetKind() == Pyrm::TypeKind::Array ? "an array" : "a built-in") +
                    " type, not a type of the catalogue");
  }
  // The lookup gives a const type; callers get it mutable.
  return const_cast<Pyrm::Type&>(*found.type);
}

}  // namespace KelTool
