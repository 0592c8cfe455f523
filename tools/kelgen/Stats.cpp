/*
 * Counts a resolved catalogue's types, fields, methods and enumerations and prints the totals,
 * then per-key breakdowns, to `out`. PrintStats walks every type once: category counters and keyed
 * std::map tallies are filled in that one pass, with the field-kind labels coming from KindLabel
 * and the inheritance facts from Depth and DerivesFrom. Enumerations are counted in a second,
 * shorter loop. Each breakdown is a std::map, so PrintCounts prints its keys in sorted order.
 */
#include "Stats.h"

#include <map>
#include <set>
#include <string>

namespace kelgen {

namespace {

// kNames is indexed by the BaseKind value, so its order must follow the enumeration's. Every array
// of a primitive or enum kind collapses to "P[]", and `optional` is ignored for arrays.
std::string KindLabel(const FieldType& t) {
  static const char* const kNames[] = {"bool", "byte", "short", "int", "long", "float", "double",
                                       "string", "dateTime", "binary", "TypeName", "PropertyPath",
                                       "MethodName", "Uri", "enum E", "data T", "moRef", "any"};
  std::string label = kNames[static_cast<int>(t.base)];
  if (t.array) {
    if (t.base == BaseKind::Data) return "data T[]";
    if (t.base == BaseKind::MoRef) return "moRef[]";
    if (t.base == BaseKind::Any) return "any[]";
    return "P[]";
  }
  return t.optional ? "optional " + label : label;
}

// The type itself is counted, so a type with no base has depth 1.
int Depth(const TypeDecl* t) {
  int depth = 0;
  for (; t != nullptr; t = t->base) ++depth;
  return depth;
}

// The search starts at the base, so a type never derives from its own name.
bool DerivesFrom(const TypeDecl* t, const std::string& name) {
  for (t = t->base; t != nullptr; t = t->base) {
    if (t->name == name) return true;
  }
  return false;
}

void PrintCounts(std::ostream& out, const char* title, const std::map<std::string, int>& counts) {
  out << title << "\n";
  for (const auto& [key, count] : counts) out << "  " << key << ": " << count << "\n";
}

}  // namespace

void PrintStats(const Catalogue& cat, std::ostream& out) {
  int data = 0, faults = 0, interfaces = 0, methods = 0, withMethods = 0, declaredOnly = 0;
  int faultsWithFields = 0, faultFields = 0, dataFields = 0, events = 0;
  std::map<std::string, int> dataKinds, faultKinds, faultLevels, faultRoots, ifaceByNs, methodsByNs;
  std::map<std::string, int> subclassesOfEvents;
  std::set<std::string> dataArrays, primitiveArrays;
  for (const auto& type : cat.types) {
    // Types that were not defined are counted here and reported as "types declared without
    // fields".
    if (!type->defined) ++declaredOnly;
    switch (type->category) {
      case Category::Data:
        ++data;
        dataFields += static_cast<int>(type->fields.size());
        for (const Field& f : type->fields) ++dataKinds[KindLabel(f.type)];
        if (DerivesFrom(type.get(), "Kel::Event::Event")) ++events;
        // The key is the direct base, and only when that base is in the Kel::Event namespace and
        // is Event itself or below it.
        if (type->base != nullptr && type->base->name.rfind("Kel::Event::", 0) == 0 &&
            (type->base->name == "Kel::Event::Event" || DerivesFrom(type->base, "Kel::Event::Event"))) {
          ++subclassesOfEvents[type->base->name];
        }
        break;
      case Category::Fault: {
        ++faults;
        faultFields += static_cast<int>(type->fields.size());
        if (!type->fields.empty()) ++faultsWithFields;
        for (const Field& f : type->fields) ++faultKinds[KindLabel(f.type)];
        const TypeDecl* root = type.get();
        while (root->base != nullptr) root = root->base;
        // Levels use Depth, so a root fault is "level 1".
        ++faultLevels["level " + std::to_string(Depth(type.get()))];
        if (root != type.get()) ++faultRoots["below " + root->name];
        // Every fault adds one to a "runtime base" key, and non-roots also add one to a "below"
        // key. The tallies under "faults by root" therefore overlap.
        ++faultRoots["runtime base " + root->runtimeBase];
        break;
      }
      case Category::Interface:
        ++interfaces;
        methods += static_cast<int>(type->methods.size());
        if (!type->methods.empty()) ++withMethods;
        ++ifaceByNs[type->ns];
        methodsByNs[type->ns] += static_cast<int>(type->methods.size());
        break;
    }
    // Runs for every category. Data, moRef and any arrays count toward DataArray element types,
    // keyed by element name.
    for (const Field& f : type->fields) {
      if (!f.type.array) continue;
      if (f.type.base == BaseKind::Data) {
        dataArrays.insert(f.type.refName);
      } else if (f.type.base == BaseKind::MoRef) {
        dataArrays.insert("Pyrm::MoRef");
      } else if (f.type.base == BaseKind::Any) {
        dataArrays.insert("Pyrm::Any");
      } else {
        // For an enum array KindLabel is always "P[]", so the key is the enumeration's name. Other
        // primitive arrays are keyed by their BaseKind number.
        primitiveArrays.insert(KindLabel(f.type) == "P[]" && f.type.base == BaseKind::Enum
                                   ? f.type.refName
                                   : std::to_string(static_cast<int>(f.type.base)));
      }
    }
  }
  int values = 0, native = 0;
  for (const auto& e : cat.enums) {
    values += static_cast<int>(e->values.size());
    // An enumeration counts as native when it has a native name.
    if (!e->nativeName.empty()) ++native;
  }
  // Primitive arrays counted by element type; the set above keys plain
  // element kinds by number, so count them as they are.
  out << "data-object classes: " << data << "\n"
      << "fault classes: " << faults << "\n"
      << "interfaces: " << interfaces << " (" << withMethods << " with methods, "
      << interfaces - withMethods << " without)\n"
      << "methods: " << methods << "\n"
      << "enumerations: " << cat.enums.size() << "\n"
      << "enumeration values: " << values << "\n"
      << "native enumeration types: " << native << "\n"
      << "event classes (below Kel::Event::Event): " << events << "\n"
      << "data-object fields: " << dataFields << "\n"
      << "fault classes with own fields: " << faultsWithFields << "\n"
      << "fault own fields: " << faultFields << "\n"
      << "Pyrm::DataArray<T> element types: " << dataArrays.size() << "\n"
      << "Pyrm::Array<P> instantiations: " << primitiveArrays.size() << "\n"
      << "types declared without fields: " << declaredOnly << "\n";
  PrintCounts(out, "data-object fields by kind:", dataKinds);
  PrintCounts(out, "fault fields by kind:", faultKinds);
  PrintCounts(out, "faults by level:", faultLevels);
  PrintCounts(out, "faults by root:", faultRoots);
  std::map<std::string, int> ifaceTable;
  for (const auto& [ns, count] : ifaceByNs) {
    ifaceTable[ns] = count;
  }
  out << "interfaces and methods by namespace:\n";
  // methodsByNs has an entry for every key of ifaceByNs, because both are filled for each
  // interface.
  for (const auto& [ns, count] : ifaceByNs) {
    out << "  " << ns << ": " << count << " interfaces, " << methodsByNs[ns] << " methods\n";
  }
  PrintCounts(out, "event subclasses by event base:", subclassesOfEvents);
}

}  // namespace kelgen
