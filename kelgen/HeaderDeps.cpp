/*
 * Works out which headers a generated class's header must include and which top-level classes it
 * may only declare ahead. A base class or an enclosing class is included, and so is a runtime
 * header for faults, interfaces without a base, and runtime enumerations. A data field of a
 * top-level type becomes a forward declaration in that type's namespace. A nested type pulls in
 * its encloser's header instead, since C++ cannot declare a nested class ahead outside its
 * enclosing class.
 */
#include "HeaderDeps.h"

#include "Names.h"

namespace kelgen {

namespace {

// True when `candidate` is `type` itself or any class around it; such a class is already declared
// wherever `type`'s header uses it.
bool IsAncestorEncloser(const TypeDecl* candidate, const TypeDecl& type) {
  for (const TypeDecl* outer = &type; outer != nullptr; outer = outer->enclosing) {
    if (outer == candidate) return true;
  }
  return false;
}

void AddTypeUse(const TypeDecl& user, const TypeDecl* used, HeaderDeps& deps) {
  if (used == nullptr || IsAncestorEncloser(used, user)) return;
  if (used->enclosing != nullptr) {
    if (!IsAncestorEncloser(used->enclosing, user))
      deps.includes.insert(HeaderPath(*used->enclosing));
  } else {
    deps.forwards[used->ns].insert(used->shortName);
  }
}

}  // namespace

HeaderDeps ComputeHeaderDeps(const TypeDecl& type) {
  HeaderDeps deps;
  if (type.base != nullptr) {
    deps.includes.insert(HeaderPath(*type.base));
  } else if (type.category == Category::Fault) {
    deps.includes.insert("pyrm/Fault.h");
  } else if (type.category == Category::Interface) {
    deps.includes.insert("pyrm/ManagedObject.h");
  }
  if (type.enclosing != nullptr) deps.includes.insert(HeaderPath(*type.enclosing));
  for (const Field& f : type.fields) {
    if (f.type.base == BaseKind::Data) AddTypeUse(type, f.type.data, deps);
    if (f.type.base == BaseKind::Enum) {
      if (f.type.runtimeEnum) {
        deps.includes.insert("pyrm/PropertyCollector.h");
      } else if (!IsAncestorEncloser(f.type.enumeration->scopeClass, type)) {
        deps.includes.insert(HeaderPath(*f.type.enumeration->scopeClass));
      }
    }
  }
  // Drops the header's own path, so the header never lists itself, whichever step above added it.
  deps.includes.erase(HeaderPath(type));
  return deps;
}

}  // namespace kelgen
