/*
 * Prints summary counts of a resolved catalogue to a stream. One pass over the types tallies
 * per-category field counts, field kinds, fault depth and roots, interface methods per namespace,
 * and distinct array element types. A second pass counts enumeration values. Fixed lines come
 * first, then the maps, which print in key order because they are std::map. Depth and DerivesFrom
 * walk base links, so they rely on the finite chains the resolver leaves.
 */
#include "Stats.h"

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "Kinds.h"

namespace kelgen {

namespace {

// The kind as the statistics name it: the schema's spelling, with "T"
// and "E" for the named class or enumeration and "P[]" for any array of
// plain elements.
std::string KindLabel(const FieldType& t) {
  if (t.array) {
    // Arrays of data objects all share one label whatever their class.
    if (t.base == BaseKind::Data) return "data T[]";
    const KindRow* kind = KindOf(t);
    // Arrays whose KindOf element is "Primitive" fold into "P[]"; other arrays use the kind's own
    // spelling.
    return std::strcmp(kind->element, "Primitive") == 0 ? "P[]" : kind->spelling;
  }
  std::string label = PlainKindOf(t.base).spelling;
  // For example, an optional enumeration field is labelled "optional <spelling> E".
  if (t.base == BaseKind::Enum) label += " E";
  if (t.base == BaseKind::Data) label += " T";
  return t.optional ? "optional " + label : label;
}

// The element of an array of plain elements, as the statistics name it.
std::string ElementName(const FieldType& t) {
  switch (t.base) {
    case BaseKind::Bool:
      return "bool";
    case BaseKind::Byte:
      return "signed char";
    case BaseKind::Short:
      return "short";
    case BaseKind::Int:
      return "int";
    case BaseKind::Long:
      return "long";
    case BaseKind::Float:
      return "float";
    case BaseKind::Double:
      return "double";
    case BaseKind::Enum:
      // Each enumeration type is its own element name, so arrays of different enumerations count
      // separately.
      return t.refName;
    case BaseKind::String:
      return "std::string";
    case BaseKind::DateTime:
      return "DateTime";
    case BaseKind::Binary:
      return "binary";
    case BaseKind::TypeName:
      return "Pyrm::TypeName";
    case BaseKind::PropertyPath:
      return "Pyrm::PropertyPath";
    case BaseKind::MethodName:
      return "MethodName";
    case BaseKind::Uri:
      return "Pyrm::Uri";
    case BaseKind::Data:
    case BaseKind::MoRef:
    case BaseKind::Any:
      // Data, MoRef and Any yield ""; PrintStats routes those arrays to other sets before calling
      // this.
      break;
  }
  return "";
}

std::string Join(const std::set<std::string>& names) {
  std::string text;
  // Comma-separated, in set order; an empty set gives "".
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

int Depth(const TypeDecl* t) {
  int depth = 0;
  // Counts the type itself, so a type with no catalogue base has depth 1; a runtime base adds
  // nothing.
  for (; t != nullptr; t = t->base) ++depth;
  return depth;
}

bool DerivesFrom(const TypeDecl* t, const std::string& name) {
  // Starts at the base, so a type never derives from itself here.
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
  std::set<std::string> dataArrays, runtimeArrays, primitiveArrays;
  for (const auto& type : cat.types) {
    // Counts types whose defined flag is false.
    if (!type->defined) ++declaredOnly;
    switch (type->category) {
      case Category::Data:
        ++data;
        dataFields += static_cast<int>(type->fields.size());
        for (const Field& f : type->fields) ++dataKinds[KindLabel(f.type)];
        // Strict descendants of Kel::Event::Event only; the event root itself is not counted.
        if (DerivesFrom(type.get(), "Kel::Event::Event")) ++events;
        // Counts direct subclasses, keyed by their base, when that base is Kel::Event::Event
        // itself or some class below it inside Kel::Event::.
        if (type->base != nullptr && type->base->name.rfind("Kel::Event::", 0) == 0 &&
            (type->base->name == "Kel::Event::Event" ||
             DerivesFrom(type->base, "Kel::Event::Event"))) {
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
        ++faultLevels["level " + std::to_string(Depth(type.get()))];
        // For example, fault C below B below A, with A on a runtime fault, counts as "level 3",
        // "below A" and "runtime base" plus A's runtimeBase. A fault with no catalogue base gets
        // only the runtime-base entry.
        if (root != type.get()) ++faultRoots["below " + root->name];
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
    // Arrays of every category count here, and the sets keep each element type once.
    for (const Field& f : type->fields) {
      if (!f.type.array) continue;
      if (f.type.base == BaseKind::MoRef || f.type.base == BaseKind::Any) {
        runtimeArrays.insert(f.type.base == BaseKind::MoRef ? "Pyrm::MoRef" : "Pyrm::Any");
      } else if (f.type.base == BaseKind::Data) {
        dataArrays.insert(f.type.refName);
      } else {
        primitiveArrays.insert(ElementName(f.type));
      }
    }
  }
  int values = 0, native = 0;
  for (const auto& e : cat.enums) {
    values += static_cast<int>(e->values.size());
    if (!e->nativeName.empty()) ++native;
  }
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
      << "Pyrm::DataArray<T> element types: " << dataArrays.size()
      << " (and the runtime's arrays of " << Join(runtimeArrays) << ")\n"
      << "Pyrm::Array<P> instantiations: " << primitiveArrays.size() << " ("
      << Join(primitiveArrays) << ")\n"
      << "types declared without fields: " << declaredOnly << "\n";
  PrintCounts(out, "data-object fields by kind:", dataKinds);
  PrintCounts(out, "fault fields by kind:", faultKinds);
  PrintCounts(out, "faults by level:", faultLevels);
  PrintCounts(out, "faults by root:", faultRoots);
  out << "interfaces and methods by namespace:\n";
  // methodsByNs has a key for every key of ifaceByNs, since both are filled together.
  for (const auto& [ns, count] : ifaceByNs) {
    out << "  " << ns << ": " << count << " interfaces, " << methodsByNs[ns] << " methods\n";
  }
  PrintCounts(out, "event subclasses by event base:", subclassesOfEvents);
}

}  // namespace kelgen
