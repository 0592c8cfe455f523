// Checks of the resolved model that the names alone do not show.
#include "Validate.h"

#include <algorithm>
#include <functional>

#include "HeaderDeps.h"
#include "Names.h"

namespace kelgen {

namespace {

// Finds a cycle among class headers; such a catalogue cannot be declared.
void CheckHeaderCycles(const Catalogue& cat, const std::map<std::string, HeaderDeps>& deps,
                       std::vector<SchemaError>& errors) {
  // Depth-first search over include edges. A header found open (state 1) on the current path
  // closes a cycle.
  std::map<std::string, int> state;  // 0 new, 1 open, 2 done
  std::vector<std::string> stack;
  std::map<std::string, const TypeDecl*> byHeader;
  for (const auto& type : cat.types) byHeader[HeaderPath(*type)] = type.get();
  // Returns true on the first cycle, which unwinds every open call and ends the whole check, so at
  // most one cycle is reported.
  std::function<bool(const std::string&)> visit = [&](const std::string& header) {
    int& s = state[header];
    if (s == 2) return false;
    if (s == 1) {
      std::string path;
      auto it = std::find(stack.begin(), stack.end(), header);
      // The path runs from the first occurrence of the header on the stack back round to it.
      for (; it != stack.end(); ++it) path += *it + " -> ";
      const TypeDecl* type = byHeader[header];
      errors.push_back(
          {type->loc, "class headers include one another in a cycle: " + path + header});
      return true;
    }
    s = 1;
    stack.push_back(header);
    auto found = deps.find(header);
    if (found != deps.end()) {
      for (const std::string& next : found->second.includes) {
        // Includes that are not headers of catalogue types are skipped, so only class-to-class
        // cycles count.
        if (byHeader.count(next) != 0 && visit(next)) return true;
      }
    }
    stack.pop_back();
    s = 2;
    return false;
  };
  for (const auto& entry : deps) {
    if (visit(entry.first)) return;
  }
}

void CheckConstantNames(const Catalogue& cat, std::vector<SchemaError>& errors) {
  std::map<std::string, const Enumeration*> seen;
  for (const auto& e : cat.enums) {
    for (const std::string& value : e->values) {
      const std::string name = e->scope + "::" + EnumConstantName(*e, value);
      // The first enumeration to make a name keeps it; each later one is reported with the first
      // one's location.
      auto [it, inserted] = seen.emplace(name, e.get());
      if (!inserted) {
        errors.push_back({e->loc, "constant " + name + " is also made by the enumeration at " +
                                      it->second->loc.ToString()});
      }
    }
  }
}

}  // namespace

void Validate(const Catalogue& cat, std::vector<SchemaError>& errors) {
  CheckConstantNames(cat, errors);
  std::map<std::string, HeaderDeps> deps;
  // One dependency entry per class header; the cycle check visits them in header-path order.
  for (const auto& type : cat.types) deps[HeaderPath(*type)] = ComputeHeaderDeps(*type);
  CheckHeaderCycles(cat, deps, errors);
}

}  // namespace kelgen
