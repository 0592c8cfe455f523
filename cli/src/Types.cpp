// kel types, kel describe, kel new: the catalogue as the registry sees it.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <typeinfo>
#include <utility>
#include <vector>

#include "CatalogueTypes.h"
#include "Common.h"
#include "Files.h"
#include "Skeleton.h"
#include "kel/Catalogue.h"
#include "kel/json/Json.h"
#include "pyrm/Fault.h"
#include "pyrm/NameMatch.h"
#include "pyrm/TypeNames.h"

namespace KelTool {
namespace {

using Pyrm::CatalogueCppName;
using Pyrm::ConstantName;
using Pyrm::CppName;
using Pyrm::CppQualifiedName;
using Pyrm::SplitCppName;

// "value  constant" rows, the values padded to one width.
void PrintConstants(const std::vector<std::pair<std::string, std::string>>& rows) {
  // The first column is padded to the widest value plus two spaces, so every constant starts in
  // one column; for rows ("on", "A") and ("off", "B") the width is 3 and "on" gets 3 - 2 + 2 = 3
  // spaces. A row with no constant prints its value alone, with no trailing padding.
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

// The catalogue types that `pattern` (all for "") and `kind` (all for "")
// choose, sorted by schema name.
std::vector<const Pyrm::Type*> ChosenTypes(const std::string& pattern, const std::string& kind,
                                           bool ignoreCase) {
  // An empty pattern becomes "*", so `kel types` with no PATTERN lists the whole catalogue rather
  // than nothing.
  std::vector<const Pyrm::Type*> types =
      Pyrm::MatchTypes(Pyrm::TypePattern(pattern.empty() ? "*" : pattern, ignoreCase));
  // The kind filter is an exact comparison with KindLabel, applied after matching; the --kind
  // option only lets through the labels data, fault, interface and enum.
  if (!kind.empty()) {
    types.erase(
        std::remove_if(types.begin(), types.end(),
                       [&kind](const Pyrm::Type* type) { return kind != KindLabel(*type); }),
        types.end());
  }
  return types;
}

std::string KindColumn(const Pyrm::Type& type) {
  const std::string label = KindLabel(type);
  // Pads the kind label to a column of ten characters so the names after it line up; "enum" gets
  // six spaces.
  return label + std::string(10 - label.size(), ' ');
}

void ListTypes(const std::string& pattern, const std::string& kind, bool ignoreCase) {
  // The catalogue is loaded before any pattern is matched against it.
  Kel::LoadCatalogue();
  std::string out;
  std::size_t shown = 0;
  for (const Pyrm::Type* type : ChosenTypes(pattern, kind, ignoreCase)) {
    out += KindColumn(*type) + type->GetName() + '\n';
    ++shown;
  }
  // The listing is written even when it is empty; the message and the kExitDifferent status then
  // tell the caller nothing matched. An empty pattern is quoted as "".
  WriteOutput("", out);
  if (shown == 0) {
    std::cerr << "kel: no " << (kind.empty() ? "type" : kind) << " matches \"" << pattern << "\"\n";
    ExitStatus() = kExitDifferent;
  }
}

std::string FieldTypeText(const Pyrm::FieldInfo& field);
const Pyrm::DataObjectType* DeclaringType(const Pyrm::DataObjectType& type, std::size_t index);

// types --field: each field whose name matches the glob `field`, of the
// data types and faults that match `pattern` and `kind`, with the type that
// declares it when it is inherited. A name that matches nothing suggests
// the closest field names.
void ListFields(const std::string& field, const std::string& pattern, const std::string& kind,
                bool ignoreCase) {
  // A row keeps the type and the field's index rather than the field itself; the field is fetched
  // again with DocumentField when printing, and the index is also what DeclaringType needs.
  struct Row {
    const Pyrm::DataObjectType* type;
    std::size_t index;
  };
  std::vector<Row> rows;
  std::size_t width = 0;
  // Kept for the suggestions below, which look past the types that pattern and kind chose.
  const std::vector<Pyrm::Type*> types = CatalogueTypes();
  const Pyrm::TypePattern fieldPattern(field, ignoreCase);
  for (const Pyrm::Type* type : ChosenTypes(pattern, kind, ignoreCase)) {
    // Only data types and faults have fields, so chosen interfaces and enumerations are skipped
    // here even though they matched.
    if (type->GetKind() != Pyrm::TypeKind::DataObject) continue;
    const auto& data = static_cast<const Pyrm::DataObjectType&>(*type);
    for (std::size_t i = 0; i < DocumentFieldCount(data); ++i) {
      // Goes through DocumentField, so for pyrm.MoRef the glob is matched against its "type" and
      // "value" parts.
      if (!fieldPattern.Matches(DocumentField(data, i).name)) continue;
      rows.push_back({&data, i});
      // The width covers only the type names that have a matching field, so the field names line
      // up two spaces after the longest of those.
      width = std::max(width, std::strlen(data.GetName()));
    }
  }
  std::ostringstream out;
  for (const Row& row : rows) {
    const Pyrm::FieldInfo& info = DocumentField(*row.type, row.index);
    out << KindColumn(*row.type) << row.type->GetName()
        << std::string(width - std::strlen(row.type->GetName()) + 2, ' ') << info.name << ": "
        << FieldTypeText(info);
    const Pyrm::DataObjectType* owner = DeclaringType(*row.type, row.index);
    if (owner != row.type) out << "  (inherited from " << owner->GetName() << ')';
    out << '\n';
  }
  WriteOutput("", out.str());
  // Something matched: the listing is all. From here on nothing matched, and stderr gets the
  // reason and perhaps a hint.
  if (!rows.empty()) return;
  std::cerr << "kel: no field matches \"" << field << '"';
  if (!pattern.empty() || !kind.empty()) std::cerr << " in the types chosen";
  // A hint is offered only for a plain name; a glob containing *, ? or [ that matched nothing gets
  // none.
  if (field.find_first_of("*?[") == std::string::npos) {
    // Suggested from every data type's own fields, each name once.
    Pyrm::NameMatcher matcher(field, 4);
    std::vector<std::string> names;
    // The names come from every data type of the catalogue, whatever pattern and kind chose, and
    // from GetField, each type's own fields, so the MoRef parts are offered only where some
    // descriptor declares such a name.
    for (Pyrm::Type* type : types) {
      if (type->GetKind() != Pyrm::TypeKind::DataObject) continue;
      const auto& data = static_cast<const Pyrm::DataObjectType&>(*type);
      for (std::size_t i = 0; i < data.GetFieldCount(); ++i) names.push_back(data.GetField(i).name);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const std::string& name : names) matcher.Offer(name);
    std::string hints;
    // The best candidates are joined with ", " into one "did you mean" clause; no clause is
    // printed when the matcher finds none.
    for (const std::string& hint : matcher.Best()) hints += (hints.empty() ? "" : ", ") + hint;
    if (!hints.empty()) std::cerr << "; did you mean " << hints << '?';
  }
  std::cerr << '\n';
  ExitStatus() = kExitDifferent;
}

std::string FlagsText(const Pyrm::FieldInfo& field) {
  std::string text;
  auto add = [&text](const char* flag) { text += (text.empty() ? "" : ",") + std::string(flag); };
  // The flags are always listed in this order, joined by commas with no spaces; FieldJson splits
  // this text on those commas to build its JSON list.
  if (field.flags & Pyrm::kFlagKeyedArray) add("keyed");
  if (field.flags & Pyrm::kFlagKeyStrings) add("keyStrings");
  if (field.flags & Pyrm::kFlagLinkable) add("linkable");
  if (field.keyRef) add("keyRef");
  return text;
}

bool IsOptional(const Pyrm::FieldInfo& field) {
  // A field is optional either by its kind (optional int and the like) or, for references, by the
  // kOptional flag.
  return Pyrm::IsOptionalKind(field.kind) || (field.flags & Pyrm::kFlagOptional) != 0;
}

// Whether a document must give the field (Pyrm::IsRequiredKind): the value
// fields that are not optional. A reference or an array may always be left
// out; one the object model has non-optional is compared as given by a
// template (its null matches only null), which is no concern of documents.
const char* RequiredText(const Pyrm::FieldInfo& field) {
  // Three outcomes: a required value kind gives ", required"; a reference or array that is not
  // optional gives the "compared as given" note; anything else, an optional field or a
  // non-required value kind, gives nothing.
  if (Pyrm::IsRequiredKind(field.kind)) return ", required";
  return IsOptional(field) || !(Pyrm::IsReferenceKind(field.kind) || Pyrm::IsArrayKind(field.kind))
             ? ""
             : ", non-optional (compared as given)";
}

// The type a field holds ("int", "kel.vm.device.VirtualDevice[]"), without
// "optional".
std::string HeldTypeName(const Pyrm::FieldInfo& field) {
  // Fields that hold a named type (data, enumerations, references, arrays of them) give that
  // type's schema name; the others fall back to the kind's name, with a leading "optional " (nine
  // characters) cut off, so "optional int" becomes "int".
  if (field.type != nullptr) return field.type->GetName();
  std::string name = Pyrm::FieldKindName(field.kind);
  return name.rfind("optional ", 0) == 0 ? name.substr(9) : name;
}

// "int", "optional string", "kel.vm.device.VirtualDevice[]", "optional
// kel.vm.FileInfo": the held type, and "optional" unless required.
std::string FieldTypeText(const Pyrm::FieldInfo& field) {
  // HeldTypeName strips "optional" from kind names so it is added here exactly once, for optional
  // kinds and optional references alike.
  return (IsOptional(field) ? "optional " : "") + HeldTypeName(field);
}

// The class of `type`'s chain that declares its field `index` (of
// GetAllField).
const Pyrm::DataObjectType* DeclaringType(const Pyrm::DataObjectType& type, std::size_t index) {
  const Pyrm::DataObjectType* owner = &type;
  // GetAllField lists inherited fields first, so `before` starts as the count of fields inherited
  // from all bases, and the loop climbs while `index` lies in that inherited part. With C own 1
  // field, base B 3, base A 2, index 3: before is 5, owner becomes B and before 5 - 3 = 2; 3 is
  // not below 2, so B declares it. Index 1 climbs once more to A.
  std::size_t before = type.GetAllFieldCount() - type.GetFieldCount();
  while (index < before && owner->GetBase() != nullptr) {
    owner = owner->GetBase();
    before -= owner->GetFieldCount();
  }
  return owner;
}

// The C++ exception class a fault of `type` is raised as, found by making
// one (not thrown); "" for a type that cannot be instantiated.
std::string ExceptionName(const Pyrm::DataObjectType& type) {
  // A fault type that cannot be instantiated yields a null reference, and the empty name tells
  // ExceptionFamily to leave it out.
  Strob::Ref<Pyrm::DataObject> fault(type.CreateInstance());
  if (!fault) return {};
  // The exception object is owned here and deleted on return; it is only inspected, never thrown.
  std::unique_ptr<Pyrm::MethodFault::Exception> exception(
      static_cast<Pyrm::MethodFault*>(fault.get())->CreateException());
  // Binding a reference to the object makes typeid report its dynamic class, the actual exception
  // raised, rather than the static MethodFault::Exception.
  Pyrm::MethodFault::Exception& raised = *exception;
  return CppName(typeid(raised));
}

// The facts describe shows, gathered once for both formats.

// A fault's exception class and the classes it may be caught as, most
// derived first, ending in Strob::Exception.
std::vector<std::string> ExceptionFamily(const Pyrm::DataObjectType& type) {
  std::vector<std::string> family;
  // The climb stops at the first base that is not a fault; Strob::Exception is appended in every
  // case, so the list is never empty.
  for (const Pyrm::DataObjectType* t = &type; t != nullptr && t->IsFault(); t = t->GetBase()) {
    std::string name = ExceptionName(*t);
    if (!name.empty()) family.push_back(name);
  }
  family.push_back("Strob::Exception");
  return family;
}

std::vector<std::string> BaseChain(const Pyrm::DataObjectType& type) {
  // The chain starts at the nearest base and leaves out the type itself; a type with no base gives
  // an empty list, which PrintBase shows as "(none)".
  std::vector<std::string> chain;
  for (const Pyrm::DataObjectType* t = type.GetBase(); t != nullptr; t = t->GetBase()) {
    chain.push_back(t->GetName());
  }
  return chain;
}

std::vector<std::string> BaseChain(const Pyrm::ManagedObjectType& type) {
  std::vector<std::string> chain;
  // The same walk for interfaces, whose base chain is a separate ManagedObjectType chain.
  for (const Pyrm::ManagedObjectType* t = type.GetBase(); t != nullptr; t = t->GetBase()) {
    chain.push_back(t->GetName());
  }
  return chain;
}

// The types derived from `type`: those whose base it is, and all of them
// (the direct ones included), by schema name.
struct Derived {
  std::vector<std::string> direct;
  std::vector<std::string> all;
};

Derived DerivedTypes(const Pyrm::DataObjectType& type) {
  Derived derived;
  for (Pyrm::Type* other : CatalogueTypes()) {
    // The type itself is excluded explicitly, so it counts as neither a direct nor an indirect
    // derived type.
    if (other->GetKind() != Pyrm::TypeKind::DataObject || other == &type) continue;
    auto& data = static_cast<Pyrm::DataObjectType&>(*other);
    if (!data.IsSubtypeOf(&type)) continue;
    // A type whose base is `type` goes into both lists, so `direct` is always a part of `all`.
    if (data.GetBase() == &type) derived.direct.push_back(data.GetName());
    derived.all.push_back(data.GetName());
  }
  return derived;
}

// "value  constant" rows of an enumeration. A native enumeration is named
// by its type; the others by the constants' prefix, and fields hold their
// values as strings. The runtime's own enumerations ("pyrm.") come without
// string constants.
std::vector<std::pair<std::string, std::string>> EnumRows(const Pyrm::EnumType& type) {
  const CppQualifiedName cpp = SplitCppName(CatalogueCppName(type));
  // A prefix test: rfind from position 0 succeeds only when the name begins with "pyrm.", and
  // those enumerations get an empty constant.
  const bool constants = std::string(type.GetName()).rfind("pyrm.", 0) != 0;
  std::vector<std::pair<std::string, std::string>> rows;
  for (std::size_t i = 0; i < type.GetValueCount(); ++i) {
    rows.emplace_back(type.GetValue(i), constants
                                            ? ConstantName(cpp.scope, cpp.name, type.GetValue(i))
                                            : std::string());
  }
  return rows;
}

// A method's name is its interface's schema name, a dot and the method;
// its constant is a member of the interface that declares it.
std::vector<std::pair<std::string, std::string>> MethodRows(const Pyrm::ManagedObjectType& owner) {
  const std::string cpp = CppName(owner);
  std::vector<std::pair<std::string, std::string>> rows;
  for (std::size_t i = 0; i < owner.GetMethodCount(); ++i) {
    const std::string method = owner.GetMethod(i);
    // The constant is named from the part after the last dot; a method name with no dot gives npos
    // + 1, which is 0, so the whole name is used.
    rows.emplace_back(method, ConstantName(cpp, "METHOD", method.substr(method.rfind('.') + 1)));
  }
  return rows;
}

std::vector<std::pair<std::string, std::string>> InheritedMethodRows(
    const Pyrm::ManagedObjectType& type) {
  std::vector<std::pair<std::string, std::string>> inherited;
  // Nearest base first, each base's methods in its own order, with constants named after the
  // interface that declares them.
  for (const Pyrm::ManagedObjectType* t = type.GetBase(); t != nullptr; t = t->GetBase()) {
    std::vector<std::pair<std::string, std::string>> rows = MethodRows(*t);
    inherited.insert(inherited.end(), rows.begin(), rows.end());
  }
  return inherited;
}

void PrintBase(const std::vector<std::string>& chain) {
  std::cout << "base:";
  if (chain.empty()) std::cout << " (none)";
  for (std::size_t i = 0; i < chain.size(); ++i) std::cout << (i == 0 ? " " : " < ") << chain[i];
  std::cout << '\n';
}

void DescribeData(const Pyrm::DataObjectType& type) {
  std::cout << (type.IsFault() ? "fault " : "data ") << type.GetName() << " (" << CppName(type)
            << ")\n";
  PrintBase(BaseChain(type));
  const Derived derived = DerivedTypes(type);
  std::cout << "derived: " << derived.direct.size() << " direct";
  // Never negative, since every direct derived type is also in the full list.
  const std::size_t below = derived.all.size() - derived.direct.size();
  if (below != 0) std::cout << ", " << below << " below them";
  std::cout << '\n';
  for (const std::string& name : derived.direct) std::cout << "  " << name << '\n';
  if (type.IsFault()) {
    std::cout << "exception:";
    const std::vector<std::string> family = ExceptionFamily(type);
    for (std::size_t i = 0; i < family.size(); ++i) {
      std::cout << (i == 0 ? " " : " < ") << family[i];
    }
    std::cout << '\n';
  }
  std::cout << "fields: " << DocumentFieldCount(type) << '\n';
  // Uses DocumentField, so pyrm.MoRef shows its "type" and "value" parts though its descriptor
  // lists none.
  for (std::size_t i = 0; i < DocumentFieldCount(type); ++i) {
    const Pyrm::FieldInfo& field = DocumentField(type, i);
    std::cout << "  " << field.name << ": " << FieldTypeText(field) << RequiredText(field);
    std::string flags = FlagsText(field);
    if (!flags.empty()) std::cout << ", " << flags;
    const Pyrm::DataObjectType* owner = DeclaringType(type, i);
    if (owner != &type) std::cout << "  (inherited from " << owner->GetName() << ')';
    std::cout << '\n';
  }
}

void DescribeEnum(const Pyrm::EnumType& type) {
  std::cout << "enum " << type.GetName() << " (";
  // An enumeration without type info has no C++ enum, so no C++ name is printed for it.
  if (type.GetTypeInfo() != nullptr) {
    std::cout << CatalogueCppName(type) << ")\n";
  } else {
    std::cout << "no native type: fields hold the values as strings)\n";
  }
  std::cout << "values: " << type.GetValueCount() << '\n';
  PrintConstants(EnumRows(type));
}

void DescribeInterface(const Pyrm::ManagedObjectType& type) {
  std::cout << "interface " << type.GetName() << " (" << CppName(type) << ")\n";
  PrintBase(BaseChain(type));
  std::cout << "properties: " << type.GetPropertyCount() << '\n';
  std::cout << "methods: " << type.GetMethodCount() << '\n';
  PrintConstants(MethodRows(type));
  const std::vector<std::pair<std::string, std::string>> inherited = InheritedMethodRows(type);
  if (!inherited.empty()) {
    std::cout << "inherited methods: " << inherited.size() << '\n';
    PrintConstants(inherited);
  }
}

// describe --format json: one object, two-space indentation, a line per
// member and per list item.
std::string JsonList(const std::vector<std::string>& items, const std::string& indent) {
  // `indent` is the indentation of the closing bracket; items go two spaces deeper. Items must
  // already be JSON text: {"a", "b"} with indent "  " gives "[", then "    a," and "    b", then "
  // ]".
  if (items.empty()) return "[]";
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += (i == 0 ? "\n" : ",\n") + indent + "  " + items[i];
  }
  return out + "\n" + indent + "]";
}

std::vector<std::string> Quoted(const std::vector<std::string>& names) {
  std::vector<std::string> quoted;
  quoted.reserve(names.size());
  // Turns names into JSON strings so they can be JsonList items.
  for (const std::string& name : names) quoted.push_back(Kel::Json::Quote(name));
  return quoted;
}

// {"name": ..., "constant": ...} items (the constant null when there is none).
std::vector<std::string> ConstantItems(const std::vector<std::pair<std::string, std::string>>& rows,
                                       const char* key) {
  std::vector<std::string> items;
  for (const auto& row : rows) {
    // `key` is "value" for enumerations and "name" for methods; an empty constant becomes JSON
    // null.
    items.push_back(
        std::string("{\"") + key + "\": " + Kel::Json::Quote(row.first) +
        ", \"constant\": " + (row.second.empty() ? "null" : Kel::Json::Quote(row.second)) + "}");
  }
  return items;
}

std::string FieldJson(const Pyrm::DataObjectType& type, std::size_t index) {
  const Pyrm::FieldInfo& field = DocumentField(type, index);
  std::vector<std::string> flags;
  std::string text = FlagsText(field);
  // Splits the flag text on commas. For "keyed,linkable" (14 characters): the first comma is at 5,
  // giving "keyed" and start 6; no further comma, so find's npos is clamped to 14, giving
  // "linkable" and start 15, which ends the loop. Empty text yields no flags.
  for (std::size_t start = 0; !text.empty() && start <= text.size();) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    flags.push_back(Kel::Json::Quote(text.substr(start, comma - start)));
    start = comma + 1;
  }
  std::string flagList;
  for (const std::string& flag : flags) flagList += (flagList.empty() ? "" : ", ") + flag;
  auto boolean = [](bool b) { return b ? "true" : "false"; };
  // "optional" and "required" are separate because a field can be neither: a non-optional
  // reference or array is not required of a document.
  return "{\"name\": " + Kel::Json::Quote(field.name) +
         ", \"type\": " + Kel::Json::Quote(HeldTypeName(field)) +
         ", \"kind\": " + Kel::Json::Quote(Pyrm::FieldKindName(field.kind)) +
         ", \"optional\": " + boolean(IsOptional(field)) +
         ", \"required\": " + boolean(Pyrm::IsRequiredKind(field.kind)) + ", \"flags\": [" +
         flagList +
         "], \"declaredIn\": " + Kel::Json::Quote(DeclaringType(type, index)->GetName()) + "}";
}

void DescribeJson(const Pyrm::Type& type) {
  std::vector<std::pair<std::string, std::string>> members;
  // Members are kept in output order with their values already as JSON text; nested lists are
  // indented as members one level deep.
  members.emplace_back("kind", Kel::Json::Quote(KindLabel(type)));
  members.emplace_back("name", Kel::Json::Quote(type.GetName()));
  switch (type.GetKind()) {
    case Pyrm::TypeKind::DataObject: {
      const auto& data = static_cast<const Pyrm::DataObjectType&>(type);
      members.emplace_back("cppName", Kel::Json::Quote(CppName(data)));
      members.emplace_back("base", JsonList(Quoted(BaseChain(data)), "  "));
      const Derived derived = DerivedTypes(data);
      members.emplace_back("derived", JsonList(Quoted(derived.direct), "  "));
      members.emplace_back("allDerived", JsonList(Quoted(derived.all), "  "));
      if (data.IsFault()) {
        members.emplace_back("exception", JsonList(Quoted(ExceptionFamily(data)), "  "));
      }
      std::vector<std::string> fields;
      for (std::size_t i = 0; i < DocumentFieldCount(data); ++i) {
        fields.push_back(FieldJson(data, i));
      }
      members.emplace_back("fields", JsonList(fields, "  "));
      break;
    }
    case Pyrm::TypeKind::Enumeration: {
      const auto& e = static_cast<const Pyrm::EnumType&>(type);
      members.emplace_back("cppName", Kel::Json::Quote(CatalogueCppName(e)));
      // A bare JSON boolean, left unquoted.
      members.emplace_back("native", e.GetTypeInfo() != nullptr ? "true" : "false");
      members.emplace_back("values", JsonList(ConstantItems(EnumRows(e), "value"), "  "));
      break;
    }
    // Every kind other than data and enumeration is treated here as an interface.
    default: {
      const auto& mo = static_cast<const Pyrm::ManagedObjectType&>(type);
      members.emplace_back("cppName", Kel::Json::Quote(CppName(mo)));
      members.emplace_back("base", JsonList(Quoted(BaseChain(mo)), "  "));
      members.emplace_back("properties", std::to_string(mo.GetPropertyCount()));
      members.emplace_back("methods", JsonList(ConstantItems(MethodRows(mo), "name"), "  "));
      members.emplace_back("inheritedMethods",
                           JsonList(ConstantItems(InheritedMethodRows(mo), "name"), "  "));
      break;
    }
  }
  std::string out = "{";
  // Each member goes on its own line at two spaces, the first without a leading comma; the output
  // ends with a newline after the closing brace.
  for (std::size_t i = 0; i < members.size(); ++i) {
    out +=
        (i == 0 ? "\n  " : ",\n  ") + Kel::Json::Quote(members[i].first) + ": " + members[i].second;
  }
  WriteOutput("", out + "\n}\n");
}

void Describe(const std::string& name, const std::string& format) {
  // The name is resolved before the format is looked at, so an unknown name fails the same way in
  // both formats.
  Pyrm::Type& type = FindType(name);
  if (format == "json") return DescribeJson(type);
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

void New(const std::string& name, bool all) {
  Pyrm::Type& type = FindType(name);
  // Only data types and faults have a document form; the message names which kind the type is
  // instead.
  if (type.GetKind() != Pyrm::TypeKind::DataObject) {
    throw ToolError(
        std::string(type.GetName()) + " is " +
        (type.GetKind() == Pyrm::TypeKind::Enumeration ? "an enumeration" : "an interface") +
        "; only data types and faults have a document form");
  }
  // Skeleton ends without a newline, so one is added for the terminal.
  WriteOutput("", Skeleton(static_cast<Pyrm::DataObjectType&>(type), all) + '\n');
}

}  // namespace

void AddTypeCommands(CLI::App& app) {
  // The option values live in shared pointers captured by the callbacks, because the parser fills
  // and the callbacks read them after this function has returned.
  auto pattern = std::make_shared<std::string>();
  CLI::App* types = app.add_subcommand(
      "types",
      "List the catalogue's data types, faults, interfaces and enumerations with their kind");
  types->add_option("PATTERN", *pattern,
                    "A glob matched against schema names (kel.vm.*) and C++ names (Kel::Vm::*): "
                    "* any run of characters, dots and colons included, ? one character, [a-z] "
                    "one of a set ([!a-z] one outside it), \\ makes the next character plain");
  auto ignoreCase = std::make_shared<bool>(false);
  types->add_flag("-i,--ignore-case", *ignoreCase,
                  "Match PATTERN and --field ignoring the case of letters (*configspec)");
  auto kind = std::make_shared<std::string>();
  types->add_option("--kind", *kind, "Only types of this kind")
      ->check(CLI::IsMember({"data", "fault", "interface", "enum"}));
  auto field = std::make_shared<std::string>();
  // The option is kept so the callback can tell --field left out (list types) from --field given
  // as an empty string (an error).
  CLI::Option* fieldOption =
      types->add_option("--field", *field,
                        "List the fields whose names match this glob (uuid, *Key) of the types "
                        "chosen, with the class declaring each");
  types->callback([pattern, kind, field, fieldOption, ignoreCase] {
    // No --field at all: list the chosen types themselves.
    if (fieldOption->count() == 0) return ListTypes(*pattern, *kind, *ignoreCase);
    // No field has an empty name: an empty glob is a mistake, not "all".
    if (field->empty())
      throw ToolError("--field wants a glob of field names (uuid, *Key), not \"\"");
    ListFields(*field, *pattern, *kind, *ignoreCase);
  });

  auto name = std::make_shared<std::string>();
  CLI::App* describe = app.add_subcommand(
      "describe",
      "Show a type: base chain, derived types, fields; values or methods with their constants");
  describe
      ->add_option("NAME", *name,
                   "A schema name (kel.vm.ConfigSpec), C++ name (Kel::Vm::ConfigSpec) or "
                   "unique short name (VirtualDisk); case is ignored when that is unique")
      ->required();
  // Text is the default, and capture_default_str shows that default in --help.
  auto format = std::make_shared<std::string>("text");
  describe
      ->add_option("--format", *format,
                   "text, or json: kind, names, bases, derived types; per field its type, kind, "
                   "optional, required, flags and declaring class")
      ->check(CLI::IsMember({"text", "json"}))
      ->capture_default_str();
  describe->callback([name, format] { Describe(*name, *format); });

  auto newName = std::make_shared<std::string>();
  // Set by --all; false gives the skeleton with only what a document must give.
  auto all = std::make_shared<bool>(false);
  CLI::App* skeleton = app.add_subcommand(
      "new",
      "Print a JSON skeleton of a data type to fill in: its required fields, with the objects "
      "its references that are not optional need");
  skeleton->add_option("NAME", *newName, "A type named as kel describe takes it")->required();
  skeleton->add_flag("--all", *all,
                     "Every field: optional values with a default, optional references expanded, "
                     "arrays empty (sent as it is, such a document sets them all)");
  skeleton->callback([newName, all] { New(*newName, *all); });
}

}  // namespace KelTool
