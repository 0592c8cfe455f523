// The catalogue model that the parser builds and the emitters read.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pyrm/FieldKind.h"

namespace kelgen {

// A place in a schema file, for messages.
struct Location {
  std::string file;
  int line = 0;
  std::string ToString() const { return file + ":" + std::to_string(line); }
};

// The element of a field kind: one for each kind of the runtime's table
// (pyrm/FieldKinds.def) that holds one plain value, enumeration or
// reference, in the table's order. A field is an element plus `optional`
// or `array` (Kinds.h finds the runtime's kind of each).
#define KELGEN_ELEMENT(Kind, Spelling, Element, Shape, Type) KELGEN_ELEMENT_##Shape(Element)
#define KELGEN_ELEMENT_Value(Element) Element,
#define KELGEN_ELEMENT_Enum(Element) Element,
#define KELGEN_ELEMENT_Reference(Element) Element,
#define KELGEN_ELEMENT_OptionalValue(Element)
#define KELGEN_ELEMENT_OptionalEnum(Element)
#define KELGEN_ELEMENT_Array(Element)
enum class BaseKind { PYRM_FIELD_KINDS(KELGEN_ELEMENT) };

struct Enumeration;
struct TypeDecl;

struct FieldType {
  BaseKind base = BaseKind::Int;
  bool optional = false;
  bool array = false;
  std::string refName;                 // the named type of `data T` and `enum E`
  TypeDecl* data = nullptr;            // resolved generated data type, if any
  std::string runtimeData;             // resolved runtime data type ("Pyrm::LocalizableMessage")
  Enumeration* enumeration = nullptr;  // resolved generated enumeration
  bool runtimeEnum = false;            // Pyrm::Core::PropertyCollector::Change::Op

  // A data, moRef or any reference (Kinds.cpp).
  bool IsReference() const;
  bool IsValue() const { return !array && !IsReference(); }
};

struct Field {
  std::string name;
  FieldType type;
  bool hasFlags = false;
  unsigned flags = 0;
  bool keyRef = false;
  Location loc;
};

enum class Category { Data, Fault, Interface };

struct TypeDecl {
  Category category = Category::Data;
  std::string name;      // fully qualified, "Kel::Vm::ConfigSpec"
  std::string baseName;  // fully qualified, empty for the default root
  Location loc;          // of the definition (or first declaration)
  bool defined = false;  // fields have arrived
  std::vector<Field> fields;
  // Interfaces.
  int properties = 0;
  std::vector<std::string> methods;

  // Filled by resolution.
  TypeDecl* base = nullptr;       // generated base, or null for a runtime base
  std::string runtimeBase;        // "Pyrm::DynamicData", "Pyrm::MethodFault", ...
  TypeDecl* enclosing = nullptr;  // the class this type is nested in
  std::string ns;                 // the namespace, "Kel::Vm"
  std::string shortName;          // "ConfigSpec"
  std::vector<TypeDecl*> nested;
  std::vector<Enumeration*> enums;  // enumerations scoped in this class
  bool arrayUsed = false;           // some field is `data T[]` of this type
  int shard = 0;
};

struct Enumeration {
  std::string scope;       // a class or a namespace, fully qualified
  std::string upperName;   // "STATE"
  std::string nativeName;  // "State", or empty
  std::vector<std::string> values;
  Location loc;
  TypeDecl* scopeClass = nullptr;  // null for a namespace scope
  bool arrayUsed = false;          // some field is `enum E[]` of this type

  std::string TypeName() const { return scope + "::" + nativeName; }
};

struct Catalogue {
  std::vector<std::unique_ptr<TypeDecl>> types;
  std::vector<std::unique_ptr<Enumeration>> enums;
  std::map<std::string, TypeDecl*> byName;
  std::map<std::string, Enumeration*> enumByType;  // native enumerations by type name
  std::vector<std::string> namespaces;             // every namespace holding a type or scope

  TypeDecl* Find(const std::string& name) const {
    auto it = byName.find(name);
    return it != byName.end() ? it->second : nullptr;
  }
};

// A schema error: stops generation with the location and message.
struct SchemaError {
  Location loc;
  std::string message;
};

}  // namespace kelgen
