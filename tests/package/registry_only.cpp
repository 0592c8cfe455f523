// A consumer that reaches the catalogue only through the type registry: it
// names no class of libquonImpl, only Kel::LoadCatalogue(), which is what
// links the library in (without it the registry finds none of its types).
#include <kel/Catalogue.h>

#include <cstdio>
#include <cstring>

int main() {
  const Pyrm::TypeModule& module = Kel::LoadCatalogue();
  Pyrm::Type* type = Pyrm::TypeRegistry::Find("kel.vm.ConfigSpec");
  const bool found = type != nullptr && std::strcmp(type->GetName(), "kel.vm.ConfigSpec") == 0;
  std::printf("catalogue module \"%s\" with %zu types; kel.vm.ConfigSpec %s\n", module.name,
              module.count, found ? "found" : "NOT FOUND");
  return found && module.count > 1000 ? 0 : 1;
}
