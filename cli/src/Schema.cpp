// kel schema: a JSON Schema (draft 2020-12) of the document form that
// Kel::Json::Decode reads strictly, written from the type registry. With a
// type, the schema of a document of that type, holding the definitions it
// reaches; without one, the schema of any document of the catalogue, with a
// definition per type (the file the build installs for editors). An `any`
// place reaches every class, and a fault place (pyrm.MethodFault) every
// fault and what faults hold, so a type's schema, unless it is to be
// self-contained, checks a boxed plain value or plain array in an `any`
// place itself and hands the objects of those places to the catalogue's
// schema, a document of its own ("kel.schema.json", beside it unless told
// otherwise): it holds the type's own tree and what its fields name.
//
// Every "if" that looks at "_type" asks for an object first: a null (which
// every place but a required value admits) then passes no "if", instead of
// satisfying each one and being checked by every branch below it.
//
// Definitions, one per type under its schema name in "$defs":
// - a data class: what a field of that type holds, null or an object. A
//   class with derived classes lists the concrete ones a "_type" may name
//   and sends each to its own form, through the class it derives from
//   directly; "_type" may be left out where the class itself is concrete.
// - "pyrm.MoRef": a managed-object reference, {"type": ..., "value": ...}.
// - "anyType": what an `anyType` field holds: an object naming its type, a
//   data object, a reference, a boxed value or a boxed array (in a type's
//   schema that refers to the catalogue's, the objects and the arrays of
//   objects are checked there).
// - in a type's schema that refers to the catalogue's, a fault place is a
//   "$ref" to the catalogue's definition of its declared class.
#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CatalogueTypes.h"
#include "Common.h"
#include "Files.h"
#include "kel/Catalogue.h"
#include "kel/json/Json.h"
#include "pyrm/Builtins.h"
#include "pyrm/FieldKind.h"
#include "pyrm/PlainType.h"
#include "pyrm/Pyrm.h"

namespace KelTool {
namespace {

using Pyrm::DataObjectType;
using Pyrm::FieldInfo;
using Pyrm::FieldKind;
using Pyrm::Type;
using Pyrm::TypeKind;

// A JSON value under construction; members keep their order.
struct Node {
  enum class Kind { Null, Literal, String, Array, Object };
  Kind kind = Kind::Null;
  std::string text;  // a literal's text (true, 42) or a string's value
  std::vector<Node> items;
  std::vector<std::pair<std::string, Node>> members;

  Node& Set(const std::string& key, Node value) {
    members.emplace_back(key, std::move(value));
    return *this;
  }
};

Node Literal(std::string text) {
  Node node;
  node.kind = Node::Kind::Literal;
  node.text = std::move(text);
  return node;
}
Node String(std::string text) {
  Node node;
  node.kind = Node::Kind::String;
  node.text = std::move(text);
  return node;
}
Node Array(std::vector<Node> items = {}) {
  Node node;
  node.kind = Node::Kind::Array;
  node.items = std::move(items);
  return node;
}
Node Strings(const std::vector<std::string>& texts) {
  Node node = Array();
  for (const std::string& text : texts) node.items.push_back(String(text));
  return node;
}
Node Object() {
  Node node;
  node.kind = Node::Kind::Object;
  return node;
}
Node Ref(const std::string& name) { return Object().Set("$ref", String("#/$defs/" + name)); }

// Two spaces a level; arrays of plain values on one line. The nesting is
// that of the schema's own construction (a few levels), not of any input.
void Write(std::string& out, const Node& node, std::size_t depth) {
  switch (node.kind) {
    case Node::Kind::Null:
      out += "null";
      return;
    case Node::Kind::Literal:
      out += node.text;
      return;
    case Node::Kind::String:
      out += Kel::Json::Quote(node.text);
      return;
    case Node::Kind::Array: {
      const bool flat = std::all_of(node.items.begin(), node.items.end(), [](const Node& item) {
        return item.kind != Node::Kind::Array && item.kind != Node::Kind::Object;
      });
      out += '[';
      for (std::size_t i = 0; i < node.items.size(); ++i) {
        if (i != 0) out += flat ? ", " : ",";
        if (!flat) out += "\n" + std::string(2 * (depth + 1), ' ');
        Write(out, node.items[i], depth + 1);
      }
      if (!flat && !node.items.empty()) out += "\n" + std::string(2 * depth, ' ');
      out += ']';
      return;
    }
    case Node::Kind::Object:
      out += '{';
      for (std::size_t i = 0; i < node.members.size(); ++i) {
        out += i == 0 ? "\n" : ",\n";
        out += std::string(2 * (depth + 1), ' ');
        out += Kel::Json::Quote(node.members[i].first);
        out += ": ";
        Write(out, node.members[i].second, depth + 1);
      }
      if (!node.members.empty()) out += "\n" + std::string(2 * depth, ' ');
      out += '}';
      return;
  }
}

// The codec's grammar of a date-time (Strob::System::DateTime::Parse):
// years 0001..9999, the days of each month, 29 February in leap years only,
// hours 00..23, no leap second, any number of fraction digits, "T" and "Z"
// in either case, offsets up to 23:59. "$(?!\n)" ends the text in every
// regular-expression dialect (some let "$" match before a last newline).
const char* const kDateTimePattern =
    "^(?:(?!0000)[0-9]{4}-(?:(?:0[13578]|1[02])-(?:0[1-9]|[12][0-9]|3[01])|(?:0[469]|11)-"
    "(?:0[1-9]|[12][0-9]|30)|02-(?:0[1-9]|1[0-9]|2[0-8]))|(?:[0-9]{2}(?:0[48]|[2468][048]|"
    "[13579][26])|(?:0[48]|[2468][048]|[13579][26])00)-02-29)[Tt](?:[01][0-9]|2[0-3]):[0-5]"
    "[0-9]:[0-5][0-9](?:\\.[0-9]+)?(?:[Zz]|[+-](?:[01][0-9]|2[0-3]):[0-5][0-9])$(?!\\n)";
const char* const kDateTimeComment =
    "The pattern is the codec's grammar. The codec also refuses the few texts of "
    "0001-01-01 and 9999-12-31 whose offset puts the instant outside those days.";
// Standard base64 with padding, the unused bits of the last group zero: the
// one form of each byte string that the codec accepts.
const char* const kBase64Pattern =
    "^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/][AQgw]==|[A-Za-z0-9+/]{2}[AEIMQUYcgkosw048]=)?"
    "$(?!\\n)";
// The first magnitude a float cannot hold: 2^128 - 2^103, half a step past
// the largest float (the codec reads floats from the number's text).
const char* const kFloatLimit = "340282356779733661637539395458142568448";
// The largest magnitude that rounds to a float of 0: 2^-150, half the least
// float. The codec refuses such numbers, 0 itself excepted.
const char* const kFloatUnderflow = "7.006492321624085e-46";
// The first magnitude a double cannot hold: 2^1024 - 2^970, half a step
// past the largest double (1e309 is refused; the number is written whole so
// that a validator compares exactly, not through a double of its own).
const char* const kDoubleLimit =
    "17976931348623158079372897140530341507993413271003782693617377898044496829276475094664901797"
    "75872070963302864166928879109465555478519404026306574886715058206819089020007083836762738548"
    "45817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711"
    "559699508093042880177904174497792";

std::vector<Node> Nullable(std::vector<Node> types, bool nullable) {
  if (nullable) types.push_back(String("null"));
  return types;
}

// The schema of a value of a primitive or enumeration type, null admitted
// when `nullable`; an empty node for types with no JSON form.
Node PrimitiveSchema(const Type& type, bool nullable) {
  if (type.GetKind() == TypeKind::Enumeration) {
    const auto& e = static_cast<const Pyrm::EnumType&>(type);
    Node values = Array();
    for (std::size_t i = 0; i < e.GetValueCount(); ++i)
      values.items.push_back(String(e.GetValue(i)));
    if (nullable) values.items.push_back(Node());
    return Object().Set("enum", std::move(values));
  }
  auto typed = [nullable](const char* json) {
    std::vector<Node> types = Nullable({String(json)}, nullable);
    return Object().Set("type", types.size() == 1 ? types[0] : Array(std::move(types)));
  };
  auto integer = [&](long min, long max) {
    return typed("integer")
        .Set("minimum", Literal(std::to_string(min)))
        .Set("maximum", Literal(std::to_string(max)));
  };
  auto number = [&](const char* limit, bool isFloat) {
    Node value = typed("number");
    value.Set("exclusiveMinimum", Literal(std::string("-") + limit))
        .Set("exclusiveMaximum", Literal(limit));
    if (isFloat) {
      value.Set("not", Object()
                           .Set("type", String("number"))
                           .Set("minimum", Literal(std::string("-") + kFloatUnderflow))
                           .Set("maximum", Literal(kFloatUnderflow))
                           .Set("not", Object().Set("const", Literal("0"))));
    }
    return Object().Set(
        "anyOf",
        Array({std::move(value), Object().Set("enum", Strings({"NaN", "Infinity", "-Infinity"}))}));
  };
  // One case per plain type (pyrm/PlainTypes.def): a new type fails to
  // compile here until it has its schema.
  using Pyrm::PlainTag;
  return Pyrm::VisitPlainType(
      &type,
      Pyrm::Overloaded{
          [&](PlainTag<bool>) { return typed("boolean"); },
          [&](PlainTag<signed char>) { return integer(-128, 127); },
          [&](PlainTag<short>) { return integer(-32768, 32767); },
          [&](PlainTag<int>) {
            return integer(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
          },
          [&](PlainTag<long>) {
            return integer(std::numeric_limits<long>::min(), std::numeric_limits<long>::max());
          },
          [&](PlainTag<float>) { return number(kFloatLimit, true); },
          [&](PlainTag<double>) { return number(kDoubleLimit, false); },
          [&](PlainTag<Strob::System::DateTime>) {
            return typed("string")
                .Set("format", String("date-time"))
                .Set("pattern", String(kDateTimePattern))
                .Set("$comment", String(kDateTimeComment));
          },
          [&](PlainTag<std::vector<unsigned char>>) {
            return typed("string")
                .Set("contentEncoding", String("base64"))
                .Set("pattern", String(kBase64Pattern));
          },
          [&](PlainTag<std::string>) { return typed("string"); },
          [&](PlainTag<Pyrm::TypeName>) { return typed("string"); },
          [&](PlainTag<Pyrm::PropertyPath>) { return typed("string"); },
          [&](PlainTag<Pyrm::MethodName>) { return typed("string"); },
          [&](PlainTag<Pyrm::Uri>) { return typed("string"); },
      },
      [] { return Node(); });
}

// The condition of an "if" on "_type": an object, whose "_type" (when it
// has one, or always when `required`) satisfies `named`.
Node IfNamed(Node named, bool required) {
  Node condition = Object();
  condition.Set("type", String("object"));
  condition.Set("properties", Object().Set("_type", std::move(named)));
  if (required) condition.Set("required", Strings({"_type"}));
  return condition;
}

// The catalogue's schema as a type's schema refers to it by default: the
// file beside it (the build installs it as share/doc/kel/kel.schema.json).
const char* const kCatalogueFile = "kel.schema.json";

// Writes the definitions a root reaches, each once.
class SchemaWriter {
 public:
  explicit SchemaWriter(std::string catalogue) : catalogue_(std::move(catalogue)) {
    Kel::LoadCatalogue();
    Pyrm::TypeRegistry::ForEach(
        [](Type* type, void* context) {
          static_cast<std::vector<Type*>*>(context)->push_back(type);
        },
        &all_);
    std::sort(all_.begin(), all_.end(), [](const Type* a, const Type* b) {
      return std::strcmp(a->GetName(), b->GetName()) < 0;
    });
    for (Type* type : all_) {
      if (type->GetKind() != TypeKind::DataObject) continue;
      auto* data = static_cast<DataObjectType*>(type);
      children_[data->GetBase()].push_back(data);
      Strob::Ref<Pyrm::DataObject> instance(data->CreateInstance());
      if (instance || data == &Pyrm::Builtin::kMoRef) concrete_.insert(data);
    }
  }

  // A definition of `type` and of everything it reaches.
  std::string Document(const Type& root) {
    const std::string top = Need(root);
    while (!pending_.empty()) {
      const Type* next = pending_.back();
      pending_.pop_back();
      defs_[next->GetName()] = Definition(*next);
    }
    Node schema = Object();
    schema.Set("$schema", String("https://json-schema.org/draft/2020-12/schema"));
    const bool any = root.GetKind() == TypeKind::AnyValue;
    schema.Set("title", String(any ? "A document of the kel catalogue"
                                   : std::string("A document of ") + root.GetName()));
    std::string description =
        any ? "An object naming its type with \"_type\": a data object or fault of the "
              "catalogue, a managed-object reference, a boxed value or a boxed array, as "
              "Kel::Json::Decode reads it (strictly)."
            : std::string("An object of ") + root.GetName() +
                  " or of a type derived from it, named by \"_type\", as Kel::Json::Decode "
                  "reads it (strictly).";
    if (refersOut_) {
      description +=
          " Faults in fault places and objects in anyType places are checked by the "
          "catalogue's schema, " +
          catalogue_ + ", which the validator must find there or be given.";
    }
    schema.Set("description", String(description));
    schema.Set("type", String("object"));
    schema.Set("required", Strings({"_type"}));
    schema.Set("$ref", String("#/$defs/" + top));
    // The root's definition first, for the reader; the others by name.
    Node defs = Object();
    const auto first = defs_.find(root.GetName());
    defs.Set(first->first, std::move(first->second));
    for (auto& entry : defs_) {
      if (entry.first != root.GetName()) defs.Set(entry.first, std::move(entry.second));
    }
    schema.Set("$defs", std::move(defs));
    std::string out;
    Write(out, schema, 0);
    out += '\n';
    return out;
  }

 private:
  // The definition's name, queued for writing when first needed.
  std::string Need(const Type& type) {
    if (queued_.insert(&type).second) pending_.push_back(&type);
    return type.GetName();
  }

  // What a field or an array item declared `type` holds. Referring to the
  // catalogue's schema, a fault place (every one is declared
  // pyrm.MethodFault, the whole fault tree) is checked there, as objects in
  // anyType places are: a type's schema then holds its own tree and the
  // classes its fields name, not the catalogue's faults and what they hold.
  Node Place(const Type& type) {
    if (!catalogue_.empty() && type.GetKind() == TypeKind::DataObject &&
        static_cast<const DataObjectType&>(type).IsFault()) {
      refersOut_ = true;
      return Object().Set("$ref", String(catalogue_ + "#/$defs/" + type.GetName()));
    }
    return Ref(Need(type));
  }

  // The concrete classes of `type`'s tree, `type` included, by name.
  std::vector<std::string> ConcreteNames(const DataObjectType& type) {
    std::vector<std::string> names;
    std::vector<const DataObjectType*> stack{&type};
    while (!stack.empty()) {
      const DataObjectType* next = stack.back();
      stack.pop_back();
      if (concrete_.count(next) != 0) names.push_back(next->GetName());
      const auto found = children_.find(next);
      if (found == children_.end()) continue;
      for (const DataObjectType* child : found->second) stack.push_back(child);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  Node Definition(const Type& type) {
    if (type.GetKind() == TypeKind::AnyValue) return AnyDefinition();
    return DataDefinition(static_cast<const DataObjectType&>(type));
  }

  // What a field of `type` holds: null, or an object of a concrete class
  // of its tree.
  Node DataDefinition(const DataObjectType& type) {
    const std::vector<std::string> names = ConcreteNames(type);
    const bool concrete = concrete_.count(&type) != 0;
    if (names.empty()) {
      return Object()
          .Set("$comment", String("No class of this tree can be made: only null is read."))
          .Set("type", String("null"));
    }
    if (concrete && names.size() == 1) return ExactForm(type);
    Node schema = Object();
    schema.Set("type", Array({String("object"), String("null")}));
    schema.Set("properties", Object().Set("_type", Object().Set("enum", Strings(names))));
    if (!concrete) schema.Set("required", Strings({"_type"}));
    Node cases = Array();
    if (concrete) {
      // "_type" left out or naming the class itself.
      cases.items.push_back(
          Object()
              .Set("if", IfNamed(Object().Set("const", String(type.GetName())), false))
              .Set("then", ExactForm(type)));
    }
    const auto found = children_.find(&type);
    if (found != children_.end()) {
      for (const DataObjectType* child : found->second) {
        const std::vector<std::string> below = ConcreteNames(*child);
        if (below.empty()) continue;
        Node named = below.size() == 1 ? Object().Set("const", String(below[0]))
                                       : Object().Set("enum", Strings(below));
        cases.items.push_back(
            Object().Set("if", IfNamed(std::move(named), true)).Set("then", Ref(Need(*child))));
      }
    }
    schema.Set("allOf", std::move(cases));
    return schema;
  }

  // The object form of exactly `type` (null admitted).
  Node ExactForm(const DataObjectType& type) {
    Node properties = Object();
    properties.Set("_type", Object().Set("const", String(type.GetName())));
    std::vector<std::string> required;
    if (&type == &Pyrm::Builtin::kMoRef) {
      properties.Set("type", Object().Set("type", String("string")));
      properties.Set("value", Object().Set("type", String("string")));
      required = {"type", "value"};
    } else {
      for (std::size_t i = 0; i < type.GetAllFieldCount(); ++i) {
        const FieldInfo& field = type.GetAllField(i);
        properties.Set(field.name, FieldSchema(field));
        if (Pyrm::IsRequiredKind(field.kind)) required.push_back(field.name);
      }
    }
    Node schema = Object();
    schema.Set("type", Array({String("object"), String("null")}));
    schema.Set("properties", std::move(properties));
    if (!required.empty()) schema.Set("required", Strings(required));
    schema.Set("additionalProperties", Literal("false"));
    return schema;
  }

  // A field's value; null admitted except for required value fields. One
  // case per row of the field-kind table (pyrm/FieldKinds.def), by its
  // shape and element: a row of a new shape, a reference to a new element,
  // or a value element with no primitive type Pyrm::Builtin::k<Element>
  // does not compile here.
  Node FieldSchema(const FieldInfo& field) {
    switch (field.kind) {
#define KEL_SCHEMA_CASE(Kind, Spelling, Element, Shape, Type) \
  case FieldKind::Kind:                                       \
    return KEL_SCHEMA_##Shape(Element);
#define KEL_SCHEMA_Value(Element) PrimitiveSchema(Pyrm::Builtin::k##Element, false)
#define KEL_SCHEMA_OptionalValue(Element) PrimitiveSchema(Pyrm::Builtin::k##Element, true)
#define KEL_SCHEMA_Enum(Element) EnumSchema(field, false)
#define KEL_SCHEMA_OptionalEnum(Element) EnumSchema(field, true)
#define KEL_SCHEMA_Reference(Element) KEL_SCHEMA_REFERENCE_##Element
#define KEL_SCHEMA_REFERENCE_Data field.type != nullptr ? Place(*field.type) : Object()
#define KEL_SCHEMA_REFERENCE_MoRef Ref(Need(Pyrm::Builtin::kMoRef))
#define KEL_SCHEMA_REFERENCE_Any Ref(Need(Pyrm::Builtin::kAny))
#define KEL_SCHEMA_Array(Element) ArraySchema(field)
      PYRM_FIELD_KINDS(KEL_SCHEMA_CASE)
#undef KEL_SCHEMA_Array
#undef KEL_SCHEMA_REFERENCE_Any
#undef KEL_SCHEMA_REFERENCE_MoRef
#undef KEL_SCHEMA_REFERENCE_Data
#undef KEL_SCHEMA_Reference
#undef KEL_SCHEMA_OptionalEnum
#undef KEL_SCHEMA_Enum
#undef KEL_SCHEMA_OptionalValue
#undef KEL_SCHEMA_Value
#undef KEL_SCHEMA_CASE
    }
    return Object();
  }

  // A field of an enumeration type: its value strings.
  Node EnumSchema(const FieldInfo& field, bool nullable) {
    return field.type != nullptr ? PrimitiveSchema(*field.type, nullable) : Object();
  }

  // An array field: null, or a JSON array of its items.
  Node ArraySchema(const FieldInfo& field) {
    Node schema = Object().Set("type", Array({String("array"), String("null")}));
    const auto* array = static_cast<const Pyrm::ArrayType*>(field.type);
    if (array != nullptr && array->GetKind() == TypeKind::Array) {
      schema.Set("items", ItemSchema(*array->GetItemType()));
    }
    return schema;
  }

  // An array's item: objects (null for an empty slot) or plain values.
  Node ItemSchema(const Type& item) {
    switch (item.GetKind()) {
      case TypeKind::DataObject:
      case TypeKind::AnyValue:
        return Place(item);
      case TypeKind::Primitive:
      case TypeKind::Enumeration:
        return PrimitiveSchema(item, false);
      default:
        return Node();
    }
  }

  // What an anyType field holds: null, or an object whose "_type" names a
  // data class (its form), a primitive ("_value" its value) or an array
  // type ("_value" its items). Referring to the catalogue's schema, the
  // objects and the arrays that may hold objects are checked there.
  Node AnyDefinition() {
    std::vector<std::string> dataNames;
    std::vector<std::string> boxNames;
    std::vector<std::string> arrayNames;
    std::vector<std::string> objectArrayNames;
    Node cases = Array();
    const auto roots = children_.find(nullptr);
    if (roots != children_.end()) {
      for (const DataObjectType* root : roots->second) {
        const std::vector<std::string> names = ConcreteNames(*root);
        if (names.empty()) continue;
        dataNames.insert(dataNames.end(), names.begin(), names.end());
        if (!catalogue_.empty()) continue;
        cases.items.push_back(Object()
                                  .Set("if", IfNamed(Object().Set("enum", Strings(names)), true))
                                  .Set("then", Ref(Need(*root))));
      }
    }
    auto boxed = [](const Type& type, Node value) {
      return Object()
          .Set("if", IfNamed(Object().Set("const", String(type.GetName())), true))
          .Set("then",
               Object()
                   .Set("properties",
                        Object().Set("_type", Literal("true")).Set("_value", std::move(value)))
                   .Set("required", Strings({"_value"}))
                   .Set("additionalProperties", Literal("false")));
    };
    Node boxes = Array();
    Node arrays = Array();
    for (const Type* type : all_) {
      if (type->GetKind() == TypeKind::Primitive) {
        Node value = PrimitiveSchema(*type, false);
        if (value.kind == Node::Kind::Null) continue;
        boxNames.push_back(type->GetName());
        boxes.items.push_back(boxed(*type, std::move(value)));
      } else if (type->GetKind() == TypeKind::Array) {
        const auto& array = static_cast<const Pyrm::ArrayType&>(*type);
        Strob::Ref<Pyrm::Any> instance(array.CreateInstance());
        if (!instance) continue;
        const Type& itemType = *array.GetItemType();
        const bool objects =
            itemType.GetKind() == TypeKind::DataObject || itemType.GetKind() == TypeKind::AnyValue;
        if (objects && !catalogue_.empty()) {
          objectArrayNames.push_back(type->GetName());
          continue;
        }
        Node item = ItemSchema(itemType);
        if (item.kind == Node::Kind::Null) continue;
        arrayNames.push_back(type->GetName());
        arrays.items.push_back(
            boxed(*type, Object().Set("type", String("array")).Set("items", std::move(item))));
      }
    }
    // Boxed values and arrays, each group looked at only when "_type" names
    // one of it.
    auto group = [](const std::vector<std::string>& names, Node members) {
      return Object()
          .Set("if", IfNamed(Object().Set("enum", Strings(names)), true))
          .Set("then", Object().Set("allOf", std::move(members)));
    };
    if (!boxNames.empty()) cases.items.push_back(group(boxNames, std::move(boxes)));
    if (!arrayNames.empty()) cases.items.push_back(group(arrayNames, std::move(arrays)));
    Node schema = Object();
    schema.Set("type", Array({String("object"), String("null")}));
    schema.Set("required", Strings({"_type"}));
    if (catalogue_.empty()) {
      std::vector<std::string> names = dataNames;
      names.insert(names.end(), boxNames.begin(), boxNames.end());
      names.insert(names.end(), arrayNames.begin(), arrayNames.end());
      std::sort(names.begin(), names.end());
      schema.Set("properties", Object().Set("_type", Object().Set("enum", Strings(names))));
      schema.Set("allOf", std::move(cases));
      return schema;
    }
    // Every other "_type" (a data class, a reference, an array of objects,
    // or a name the catalogue does not know) is the catalogue's to judge.
    refersOut_ = true;
    std::vector<std::string> plain = boxNames;
    plain.insert(plain.end(), arrayNames.begin(), arrayNames.end());
    std::sort(plain.begin(), plain.end());
    cases.items.push_back(
        Object()
            .Set("if",
                 Object()
                     .Set("type", String("object"))
                     .Set("required", Strings({"_type"}))
                     .Set("not", Object().Set(
                                     "properties",
                                     Object().Set("_type", Object().Set("enum", Strings(plain))))))
            .Set("then", Object().Set("$ref", String(catalogue_ + "#/$defs/anyType"))));
    schema.Set("$comment", String("Data objects, references and arrays of objects (" +
                                  std::to_string(dataNames.size() + objectArrayNames.size()) +
                                  " types) are checked by the catalogue's schema, " + catalogue_ +
                                  " (kel schema -o kel.schema.json writes it)."));
    schema.Set("properties", Object().Set("_type", Object().Set("type", String("string"))));
    schema.Set("allOf", std::move(cases));
    return schema;
  }

  // Where faults and objects in `any` places are checked: a URI reference
  // of the catalogue's schema, or empty for definitions of their own.
  std::string catalogue_;
  bool refersOut_ = false;  // some place refers to the catalogue's schema
  std::vector<Type*> all_;
  std::map<const DataObjectType*, std::vector<const DataObjectType*>> children_;
  std::set<const DataObjectType*> concrete_;
  std::set<const Type*> queued_;
  std::vector<const Type*> pending_;
  std::map<std::string, Node> defs_;
};

void WriteSchema(const std::string& name, const std::string& output, const std::string& catalogue,
                 bool selfContained) {
  if (name.empty()) {
    if (selfContained || !catalogue.empty()) {
      throw ToolError("--catalogue and --self-contained are for a type's schema (give TYPE)");
    }
    SchemaWriter writer("");
    WriteOutput(output, writer.Document(Pyrm::Builtin::kAny));
    return;
  }
  if (selfContained && !catalogue.empty()) {
    throw ToolError("--catalogue and --self-contained exclude each other");
  }
  Type& type = FindType(name);
  if (type.GetKind() != TypeKind::DataObject) {
    throw ToolError(std::string(type.GetName()) + " is " +
                    (type.GetKind() == TypeKind::Enumeration ? "an enumeration" : "an interface") +
                    "; only data types and faults have a document form");
  }
  SchemaWriter writer(selfContained ? "" : catalogue.empty() ? kCatalogueFile : catalogue);
  WriteOutput(output, writer.Document(type));
}

}  // namespace

void AddSchemaCommand(CLI::App& app) {
  auto name = std::make_shared<std::string>();
  auto output = std::make_shared<std::string>();
  CLI::App* schema = app.add_subcommand(
      "schema",
      "Print a JSON Schema (draft 2020-12) of the documents of a type, or of the whole "
      "catalogue, for editors");
  schema->add_option("TYPE", *name,
                     "A data type or fault, by schema or C++ name (none: every document of the "
                     "catalogue, a definition per type)");
  schema->add_option("-o,--output", *output, "Write to this file (replaced whole) instead");
  auto catalogue = std::make_shared<std::string>();
  schema->add_option("--catalogue", *catalogue,
                     "With TYPE: the URI reference by which the schema refers to the catalogue's "
                     "for faults and for objects in anyType places (default kel.schema.json, "
                     "beside it)");
  auto selfContained = std::make_shared<bool>(false);
  schema->add_flag("--self-contained", *selfContained,
                   "With TYPE: every definition in the one file, those of faults and of "
                   "objects in anyType places included (up to 5 MB)");
  schema->callback([name, output, catalogue, selfContained] {
    WriteSchema(*name, *output, *catalogue, *selfContained);
  });
}

}  // namespace KelTool
