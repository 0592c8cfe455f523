// kel types, kel describe, kel new: the catalogue as the registry sees it.
#include <cxxabi.h>
#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <typeinfo>
#include <utility>
#include <vector>

#include "Common.h"
#include "pyrm/Fault.h"

namespace KelTool {
namespace {

// The cast to unsigned char keeps std::toupper defined for bytes above 127, which a plain char may
// hold as negative values.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The string constant the library exports in `scope` for `value`: `prefix`
// and `value` upper-cased, joined by an underscore
// ("Kel::TaskInfo::STATE_QUEUED", "Kel::Folder::METHOD_CREATEFOLDER").
std::string ConstantName(const std::string& scope, const std::string& prefix,
                         const std::string& value) {
  // With an empty `scope` the result starts with "::". DescribeEnum passes an empty scope for a
  // C++ name that has no "::".
  return scope + "::" + Upper(prefix) + "_" + Upper(value);
}

// "value  constant" rows, the values padded to one width.
void PrintConstants(const std::vector<std::pair<std::string, std::string>>& rows) {
  // `width` is the longest value, so each constant starts two columns past it. For the values "on"
  // and "off", width is 3 and "on" gets 3 spaces before its constant. A row with an empty constant
  // prints its value without padding.
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  for (const auto& row : rows) {
    std::cout << "  " << row.first;
    if (!row.second.empty()) {
      std::cout << std::string(width - row.first.size() + 2, ' ') << row.second;
    }
    std::cout << '\n';
  }
}

// Empty `kind` and empty `pattern` each match everything. A type is shown if the glob matches
// either its schema name or its C++ name.
void ListTypes(const std::string& pattern, const std::string& kind) {
  std::size_t shown = 0;
  for (Pyrm::Type* type : CatalogueTypes()) {
    if (!kind.empty() && kind != KindLabel(*type)) continue;
    std::string cpp = CatalogueCppName(*type);
    if (!pattern.empty() && fnmatch(pattern.c_str(), type->GetName(), 0) != 0 &&
        fnmatch(pattern.c_str(), cpp.c_str(), 0) != 0) {
      continue;
    }
    // The kind label is padded to a 10-character column so that the schema names line up.
    std::cout << KindLabel(*type) << std::string(10 - std::string(KindLabel(*type)).size(), ' ')
              << type->GetName() << '\n';
    ++shown;
  }
  // When nothing matches, the command does not throw. It reports on stderr and sets the exit
  // status that main returns after parsing.
  if (shown == 0) {
    std::cerr << "kel: no " << (kind.empty() ? "type" : kind) << " matches \"" << pattern << "\"\n";
    ExitStatus() = kExitDifferent;
  }
}

// Flags are joined by commas in a fixed order, for example "keyed,linkable". keyRef is a separate
// member of the field, not a bit in `flags`. The result is empty when nothing is set.
std::string FlagsText(const Pyrm::FieldInfo& field) {
  std::string text;
  auto add = [&text](const char* flag) { text += (text.empty() ? "" : ",") + std::string(flag); };
  if (field.flags & Pyrm::kFlagKeyedArray) add("keyed");
  if (field.flags & Pyrm::kFlagKeyStrings) add("keyStrings");
  if (field.flags & Pyrm::kFlagLinkable) add("linkable");
  if (field.keyRef) add("keyRef");
  return text;
}

// A field counts as optional if its kind is one of the optional kinds or if the optional flag is
// set on it.
bool IsOptional(const Pyrm::FieldInfo& field) {
  return Pyrm::IsOptionalKind(field.kind) || (field.flags & Pyrm::kFlagOptional) != 0;
}

// The C++ exception class a fault of `type` is raised as, found by making
// one (not thrown); "" for a type that cannot be instantiated.
std::string ExceptionName(const Pyrm::DataObjectType& type) {
  // A type whose CreateInstance returns nothing gives "" here, and DescribeExceptionFamily then
  // leaves it out of the chain.
  Strob::Ref<Pyrm::DataObject> fault(type.CreateInstance());
  if (!fault) return {};
  // The cast relies on callers passing only fault types. The exception object is built only to
  // learn its class, and the unique_ptr deletes it.
  std::unique_ptr<Pyrm::MethodFault::Exception> exception(
      static_cast<Pyrm::MethodFault*>(fault.get())->CreateException());
  // typeid is applied to the object rather than to the pointer, so for a polymorphic class it
  // names the class that was actually created.
  Pyrm::MethodFault::Exception& raised = *exception;
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer, which the deleter frees. On a nonzero status the
  // mangled name is returned instead.
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(typeid(raised).name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(typeid(raised).name());
}

// A fault's exception class and the classes it may be caught as.
void DescribeExceptionFamily(const Pyrm::DataObjectType& type) {
  // The walk climbs from the type through its bases while they are faults, nearest first. For
  // fault B based on fault A it prints "exception: B' < A' < Strob::Exception", where B' and A'
  // are their exception classes. If no class was found it prints "exception: Strob::Exception".
  std::string family;
  for (const Pyrm::DataObjectType* t = &type; t != nullptr && t->IsFault(); t = t->GetBase()) {
    std::string name = ExceptionName(*t);
    if (name.empty()) continue;
    family += family.empty() ? name : " < " + name;
  }
  std::cout << "exception: " << family << (family.empty() ? "" : " < ") << "Strob::Exception\n";
}

void DescribeData(const Pyrm::DataObjectType& type) {
  std::cout << (type.IsFault() ? "fault " : "data ") << type.GetName() << " (" << CppName(type)
            << ")\n";
  // The base chain is listed nearest first and does not include the type itself.
  std::vector<const Pyrm::DataObjectType*> chain;
  for (const Pyrm::DataObjectType* t = type.GetBase(); t != nullptr; t = t->GetBase()) {
    chain.push_back(t);
  }
  std::cout << "base:";
  if (chain.empty()) std::cout << " (none)";
  for (std::size_t i = 0; i < chain.size(); ++i) {
    std::cout << (i == 0 ? " " : " < ") << chain[i]->GetName();
  }
  std::cout << '\n';
  std::vector<std::string> direct;
  std::size_t below = 0;
  // The whole catalogue is scanned once. Only direct children are listed by name; deeper
  // descendants are only counted.
  for (Pyrm::Type* other : CatalogueTypes()) {
    if (other->GetKind() != Pyrm::TypeKind::DataObject || other == &type) continue;
    auto& data = static_cast<Pyrm::DataObjectType&>(*other);
    if (data.GetBase() == &type) {
      direct.push_back(data.GetName());
    } else if (data.IsSubtypeOf(&type)) {
      ++below;
    }
  }
  std::cout << "derived: " << direct.size() << " direct";
  if (below != 0) std::cout << ", " << below << " below them";
  std::cout << '\n';
  for (const std::string& name : direct) std::cout << "  " << name << '\n';
  if (type.IsFault()) DescribeExceptionFamily(type);
  std::cout << "fields: " << type.GetAllFieldCount() << '\n';
  std::size_t own = type.GetFieldCount();
  std::size_t all = type.GetAllFieldCount();
  for (std::size_t i = 0; i < all; ++i) {
    const Pyrm::FieldInfo& field = type.GetAllField(i);
    // GetAllField is read as listing inherited fields first and the type's own fields last. So the
    // first `all - own` indices are inherited.
    bool inherited = i < all - own;
    // "int", "optional string", "kel.vm.device.VirtualDevice[]", "optional
    // kel.vm.FileInfo": the held type, and "optional" unless required.
    std::cout << "  " << field.name << ": ";
    // "optional" comes from the flag when the kind is not optional. For an optional kind it is
    // printed only before a named type; without a type, FieldKindName(kind) is printed alone.
    if (IsOptional(field) && !Pyrm::IsOptionalKind(field.kind)) std::cout << "optional ";
    if (field.type != nullptr) {
      if (Pyrm::IsOptionalKind(field.kind)) std::cout << "optional ";
      std::cout << field.type->GetName();
    } else {
      std::cout << Pyrm::FieldKindName(field.kind);
    }
    std::string flags = FlagsText(field);
    if (!flags.empty()) std::cout << ", " << flags;
    if (inherited) {
      // The class of the chain that declares the field.
      const Pyrm::DataObjectType* owner = type.GetBase();
      std::size_t before = all - own;
      // `before` is the number of fields that precede the current owner's block, and the loop
      // moves up while `i` falls before that block. Example: C(1 own) < B(2) < A(3) gives all=6,
      // before=5. For i=4, 4 < 5-2 is false, so the owner is B. For i=1, 1 < 3 moves to A with
      // before=3, and 1 < 0 is false, so the owner is A.
      while (owner != nullptr && i < before - owner->GetFieldCount()) {
        before -= owner->GetFieldCount();
        owner = owner->GetBase();
      }
      // "?" appears only if the chain runs out before the owner is found.
      std::cout << "  (inherited from " << (owner ? owner->GetName() : "?") << ')';
    }
    std::cout << '\n';
  }
}

// The values with their string constants. A native enumeration is named by
// its type; the others by the constants' prefix, and fields hold their
// values as strings.
void DescribeEnum(const Pyrm::EnumType& type) {
  // The C++ name is split at its last "::". "Kel::TaskInfo::State" gives scope "Kel::TaskInfo" and
  // name "State". Without "::" the scope is empty and the name is the whole string.
  const std::string cpp = CatalogueCppName(type);
  const std::size_t last = cpp.rfind("::");
  const std::string scope = last == std::string::npos ? std::string() : cpp.substr(0, last);
  const std::string name = last == std::string::npos ? cpp : cpp.substr(last + 2);
  std::cout << "enum " << type.GetName() << " (";
  // A null GetTypeInfo is what marks an enumeration with no native C++ type.
  if (type.GetTypeInfo() != nullptr) {
    std::cout << cpp << ")\n";
  } else {
    std::cout << "no native type: fields hold the values as strings)\n";
  }
  std::cout << "values: " << type.GetValueCount() << '\n';
  // The runtime's own enumerations ("pyrm.") come without string constants.
  const bool constants = std::string(type.GetName()).rfind("pyrm.", 0) != 0;
  std::vector<std::pair<std::string, std::string>> rows;
  for (std::size_t i = 0; i < type.GetValueCount(); ++i) {
    rows.emplace_back(type.GetValue(i),
                      constants ? ConstantName(scope, name, type.GetValue(i)) : std::string());
  }
  PrintConstants(rows);
}

void DescribeInterface(const Pyrm::ManagedObjectType& type) {
  std::cout << "interface " << type.GetName() << " (" << CppName(type) << ")\n";
  std::cout << "base:";
  if (type.GetBase() == nullptr) std::cout << " (none)";
  bool first = true;
  for (const Pyrm::ManagedObjectType* t = type.GetBase(); t != nullptr; t = t->GetBase()) {
    std::cout << (first ? " " : " < ") << t->GetName();
    first = false;
  }
  std::cout << '\n';
  std::cout << "properties: " << type.GetPropertyCount() << '\n';
  std::cout << "methods: " << type.GetMethodCount() << '\n';
  // A method's name is its interface's schema name, a dot and the method;
  // its constant is a member of the interface that declares it.
  auto methodRows = [](const Pyrm::ManagedObjectType& owner) {
    const std::string cpp = CppName(owner);
    std::vector<std::pair<std::string, std::string>> rows;
    for (std::size_t i = 0; i < owner.GetMethodCount(); ++i) {
      const std::string method = owner.GetMethod(i);
      rows.emplace_back(method, ConstantName(cpp, "METHOD", method.substr(method.rfind('.') + 1)));
    }
    return rows;
  };
  PrintConstants(methodRows(type));
  // Inherited rows are collected nearest base first. Each row carries the constant of the
  // interface that declares the method.
  std::vector<std::pair<std::string, std::string>> inherited;
  for (const Pyrm::ManagedObjectType* t = type.GetBase(); t != nullptr; t = t->GetBase()) {
    std::vector<std::pair<std::string, std::string>> rows = methodRows(*t);
    inherited.insert(inherited.end(), rows.begin(), rows.end());
  }
  if (!inherited.empty()) {
    std::cout << "inherited methods: " << inherited.size() << '\n';
    PrintConstants(inherited);
  }
}

void Describe(const std::string& name) {
  Pyrm::Type& type = FindType(name);
  // Every kind other than data and enumeration is treated as a managed-object interface.
  switch (type.GetKind()) {
    case Pyrm::TypeKind::DataObject:
      DescribeData(static_cast<Pyrm::DataObjectType&>(type));
      break;
    case Pyrm::TypeKind::Enumeration:
      DescribeEnum(static_cast<Pyrm::EnumType&>(type));
      break;
    default:
      DescribeInterface(static_cast<Pyrm::ManagedObjectType&>(type));
      break;
  }
}

// Only double quotes and backslashes are escaped. Every other character, including control
// characters, is copied unchanged.
std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// A JSON value standing for one field: its default, a nested skeleton, or
// null for a data type already being expanded (so self-reference ends).
void WriteSkeleton(std::ostringstream& out, const Pyrm::DataObjectType& type,
                   std::vector<const Pyrm::Type*>& expanding, std::size_t depth, bool root);

// Writes a placeholder for each field kind. An enum field gets its first value, or "" if the type
// or its values are missing; references are null; arrays are empty.
void WriteFieldValue(std::ostringstream& out, const Pyrm::FieldInfo& field,
                     std::vector<const Pyrm::Type*>& expanding, std::size_t depth) {
  using K = Pyrm::FieldKind;
  switch (field.kind) {
    case K::Bool:
    case K::OptionalBool:
      out << "false";
      return;
    case K::Byte:
    case K::Short:
    case K::Int:
    case K::Long:
    case K::Float:
    case K::Double:
    case K::OptionalShort:
    case K::OptionalInt:
    case K::OptionalLong:
    case K::OptionalFloat:
      out << '0';
      return;
    case K::Enum:
    case K::OptionalEnum: {
      auto* e = static_cast<const Pyrm::EnumType*>(field.type);
      out << (e != nullptr && e->GetValueCount() > 0 ? Quote(e->GetValue(0)) : "\"\"");
      return;
    }
    case K::DateTime:
    case K::OptionalDateTime:
      out << "\"1970-01-01T00:00:00Z\"";
      return;
    case K::Data: {
      auto* data = static_cast<const Pyrm::DataObjectType*>(field.type);
      // `expanding` holds the data types whose braces are currently open. A field whose type is
      // already on it prints null, so a type holding itself expands only once.
      if (data == nullptr ||
          std::find(expanding.begin(), expanding.end(), data) != expanding.end()) {
        out << "null";
      } else {
        WriteSkeleton(out, *data, expanding, depth, false);
      }
      return;
    }
    case K::MoRef:
    case K::AnyRef:
      out << "null";
      return;
    case K::DataArray:
    case K::MoRefArray:
    case K::AnyArray:
    case K::PrimitiveArray:
      out << "[]";
      return;
    default:  // strings, binary, type names, paths, method names, URIs
      out << "\"\"";
      return;
  }
}

void WriteSkeleton(std::ostringstream& out, const Pyrm::DataObjectType& type,
                   std::vector<const Pyrm::Type*>& expanding, std::size_t depth, bool root) {
  // The push and the matching pop bracket one object. Two sibling fields of the same type are
  // therefore both expanded in full; only nested repeats print null.
  expanding.push_back(&type);
  // Fields are indented 2*(depth+1) spaces and the closing brace 2*depth. At the root (depth 0)
  // that is 2 and 0.
  std::string indent(2 * (depth + 1), ' ');
  out << "{";
  bool first = true;
  // Only the root object carries "_type". A nested type with no fields prints as "{}".
  if (root) {
    out << "\n" << indent << "\"_type\": " << Quote(type.GetName());
    first = false;
  }
  for (std::size_t i = 0; i < type.GetAllFieldCount(); ++i) {
    const Pyrm::FieldInfo& field = type.GetAllField(i);
    out << (first ? "\n" : ",\n") << indent << Quote(field.name) << ": ";
    first = false;
    WriteFieldValue(out, field, expanding, depth + 1);
  }
  out << (first ? "" : "\n" + std::string(2 * depth, ' ')) << "}";
  expanding.pop_back();
}

void New(const std::string& name) {
  Pyrm::Type& type = FindType(name);
  // Enumerations and interfaces have no object form, so they are rejected with an error and no
  // output.
  if (type.GetKind() != Pyrm::TypeKind::DataObject) {
    throw ToolError(
        std::string(type.GetName()) + " is " +
        (type.GetKind() == Pyrm::TypeKind::Enumeration ? "an enumeration" : "an interface") +
        "; only data types and faults have a document form");
  }
  std::ostringstream out;
  std::vector<const Pyrm::Type*> expanding;
  WriteSkeleton(out, static_cast<Pyrm::DataObjectType&>(type), expanding, 0, true);
  out << '\n';
  WriteOutput("", out.str());
}

}  // namespace

// The option values live in shared_ptrs so that the callbacks can still reach them after this
// function has returned.
void AddTypeCommands(CLI::App& app) {
  auto pattern = std::make_shared<std::string>();
  CLI::App* types = app.add_subcommand(
      "types",
      "List the catalogue's data types, faults, interfaces and enumerations with their kind");
  types->add_option("PATTERN", *pattern,
                    "A glob matched against schema names (kel.vm.*) and C++ names (Kel::Vm::*)");
  auto kind = std::make_shared<std::string>();
  types->add_option("--kind", *kind, "Only types of this kind")
      ->check(CLI::IsMember({"data", "fault", "interface", "enum"}));
  types->callback([pattern, kind] { ListTypes(*pattern, *kind); });

  auto name = std::make_shared<std::string>();
  CLI::App* describe = app.add_subcommand(
      "describe",
      "Show a type: base chain, derived types, fields; values or methods with their constants");
  describe->add_option("NAME", *name, "A schema name (kel.vm.ConfigSpec) or C++ name")->required();
  describe->callback([name] { Describe(*name); });

  auto newName = std::make_shared<std::string>();
  CLI::App* skeleton =
      app.add_subcommand("new", "Print a JSON skeleton of a data type with every field present");
  skeleton->add_option("NAME", *newName, "A schema name or C++ name")->required();
  skeleton->callback([newName] { New(*newName); });
}

}  // namespace KelTool
