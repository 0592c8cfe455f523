// The writer's walk over a value's descriptors, shared by its two
// writers: the text of Encode.cpp and the events of EncodeEvents.cpp. The
// template `Encoder<Out>` holds the rules of the mapping; each writer's
// file instantiates it once with its own `Out`, so that every walk is
// compiled in one translation unit with the writer it calls. Internal to
// libkeljson.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "kel/json/Json.h"
#include "pyrm/Array.h"
#include "pyrm/ArrayMember.h"
#include "pyrm/Boxed.h"
#include "pyrm/Builtins.h"
#include "pyrm/MoRef.h"
#include "pyrm/PlainTypes.def"
#include "pyrm/Type.h"
#include "pyrm/Values.h"
#include "strob/DateTime.h"
#include "strob/Optional.h"
#include "strob/Stack.h"

namespace Kel {
namespace Json {
namespace detail {

using Pyrm::Any;
using Pyrm::DataObject;
using Pyrm::DataObjectType;
using Pyrm::FieldInfo;
using Pyrm::FieldKind;
using Pyrm::Type;
using Pyrm::TypeKind;
using Strob::Optional;
using Strob::System::DateTime;
namespace B = Pyrm::Builtin;

// One step of the property path from the root to the value being written,
// kept on the stack of the recursion: the path's text is built only for an
// error.
struct Step {
  const Step* parent;
  const char* name;   // ".name" when set
  std::size_t index;  // "[index]" otherwise
};
// The path of `at` as text (".config.device[3].key"), for an error.
std::string PathText(const Step* at);

// The fields of one class, inherited first, each with its key text
// ("name":) ready to copy, and the class's quoted schema name.
struct Layout {
  // Bytes readable past the start of any key text: a key that fits is
  // copied as one fixed-size block.
  static constexpr std::size_t kKeyBlock = 32;
  struct Entry {
    const FieldInfo* field;
    std::uint32_t key;  // offset of the key text in `keys`
    std::uint32_t keySize;
  };
  std::vector<Entry> fields;
  std::string keys;  // the key texts, then kKeyBlock bytes of padding
  std::string typeName;
};
// The layout of `type`, built on its first use and kept for the process,
// as the descriptors are (the registry never drops one). Thread-safe: a
// hit takes a shared lock; two threads building the same layout keep the
// first. Throws std::bad_alloc, having kept nothing.
const Layout& LayoutOf(const DataObjectType* type);

// The walk over a value's descriptors, writing through `Out`: the text
// writer (TextOut), or events for a sink of the caller's (EventOut). The
// rules of the mapping are here alone; the writers only spell what they
// are given.
template <class Out>
class Encoder {
 public:
  template <class Target>
  Encoder(Target& target, const EncodeOptions& options, bool display)
      : out_(target, options, display), options_(options), display_(display) {}

  void Flush() { out_.Flush(); }

  // `text` as a JSON string, as a string field is written.
  void Text(std::string_view text) { out_.String(text.data(), text.size(), nullptr); }

  void Root(const Any* value) {
    if (value == nullptr) {
      out_.Null();
      return;
    }
    Value(value, nullptr, 0, nullptr);
  }

  // `value` as a field or item declared `declared` holds it (EncodeValue).
  void Held(const Any* value, const Type& declared) {
    if (value == nullptr) {
      out_.Null();
      return;
    }
    const Type* type = TypeOf(value).type;
    // A plain value bare where its type is declared, as a value field holds
    // it (an enumeration's value is boxed as a string).
    if (type != nullptr && type->GetKind() == TypeKind::Primitive &&
        (type == &declared ||
         (type == &B::kString && declared.GetKind() == TypeKind::Enumeration))) {
      Boxed(value, type, nullptr);
      return;
    }
    Value(value, &declared, 0, nullptr);
  }

  // The member of `field` alone, as a root (EncodeField); "null" when an
  // object leaves it out.
  void Member(const DataObject* object, const FieldInfo& field) {
    if (!Field(object, field, 0, nullptr, [] {})) out_.Null();
  }

 private:
  // ---- errors ----------------------------------------------------------

  // Refuses the value at `at` (or, for display, writes `shown` instead).
  void Refuse(const std::string& message, const Step* at, const std::string& shown) {
    if (!display_) throw EncodeError(message, PathText(at));
    out_.String(shown.data(), shown.size(), at);
  }

  // Opens a container at nesting `depth` (the root container is 1); false,
  // having written the placeholder, when display cuts the graph there.
  bool Open(char bracket, std::size_t depth, const Step* at) {
    if (depth > options_.maxDepth) {
      Refuse("nested deeper than " + std::to_string(options_.maxDepth) + " levels", at,
             "<nested deeper than " + std::to_string(options_.maxDepth) + " levels>");
      return false;
    }
    Strob::CheckStack();
    out_.Open(bracket);
    return true;
  }

  void Enum(const Type* type, std::int32_t value, const Step* at) {
    const char* name = nullptr;
    if (type != nullptr && type->GetKind() == TypeKind::Enumeration) {
      const auto* enumeration = static_cast<const Pyrm::EnumType*>(type);
      if (value >= 0 && static_cast<std::size_t>(value) < enumeration->GetValueCount()) {
        name = enumeration->GetValue(static_cast<std::size_t>(value));
      }
    }
    if (name != nullptr) {
      out_.Name(name);
    } else if (display_) {
      out_.Integer(value);
    } else {
      throw EncodeError("the value " + std::to_string(value) + " of enumeration " +
                            (type != nullptr ? type->GetName() : "(unknown)") + " has no name",
                        PathText(at));
    }
  }

  // The scalar forms of every value type, for fields, boxed values and
  // array elements alike.
  void Scalar(bool v, const Step*) { out_.Bool(v); }
  void Scalar(signed char v, const Step*) { out_.Integer(static_cast<int>(v)); }
  void Scalar(short v, const Step*) { out_.Integer(v); }
  void Scalar(int v, const Step*) { out_.Integer(v); }
  void Scalar(long v, const Step*) { out_.Integer(v); }
  void Scalar(float v, const Step*) { out_.Floating(v); }
  void Scalar(double v, const Step*) { out_.Floating(v); }
  void Scalar(const std::string& v, const Step* at) { out_.String(v, at); }
  void Scalar(const DateTime& v, const Step*) { out_.Date(v); }
  void Scalar(const std::vector<unsigned char>& v, const Step*) { out_.Binary(v); }
  void Scalar(const Pyrm::TypeName& v, const Step* at) { out_.String(v.ToString(), at); }
  void Scalar(const Pyrm::PropertyPath& v, const Step* at) { out_.String(v.ToString(), at); }
  void Scalar(const Pyrm::MethodName& v, const Step* at) { out_.String(v.ToString(), at); }
  void Scalar(const Pyrm::Uri& v, const Step* at) { out_.String(v.ToString(), at); }

  // ---- values ----------------------------------------------------------

  // Any value held where `declared` is expected (null: the root), inside
  // `depth` open containers.
  void Value(const Any* value, const Type* declared, std::size_t depth, const Step* at) {
    TypeCacheEntry& entry = TypeOf(value);
    const Type* type = entry.type;
    switch (type != nullptr ? type->GetKind() : TypeKind::AnyValue) {
      case TypeKind::DataObject: {
        const auto* object = static_cast<const DataObject*>(value);
        if (type == &B::kMoRef) {
          MoRef(static_cast<const Pyrm::MoRef&>(*object), type != declared, depth, at);
        } else {
          if (entry.layout == nullptr) {
            entry.layout = &LayoutOf(static_cast<const DataObjectType*>(type));
          }
          Object(object, *entry.layout, type != declared, depth, at);
        }
        return;
      }
      case TypeKind::Array:
        if (type == declared) {
          Array(value, static_cast<const Pyrm::ArrayType*>(type), depth, at);
        } else {
          Wrapped(value, type, depth, at);
        }
        return;
      case TypeKind::Primitive:
        Wrapped(value, type, depth, at);
        return;
      default:
        Refuse(
            std::string("no JSON form for a value of type ") +
                (type != nullptr ? type->GetName() : typeid(*value).name()),
            at,
            std::string("<") + (type != nullptr ? type->GetName() : typeid(*value).name()) + ">");
    }
  }

  // {"_type": "int", "_value": 5} for a boxed value or an array where its
  // type is not the declared one.
  void Wrapped(const Any* value, const Type* type, std::size_t depth, const Step* at) {
    if (!Open('{', depth + 1, at)) return;
    bool first = true;
    out_.Key("_type", first, depth + 1);
    out_.Name(type->GetName());
    out_.Key("_value", first, depth + 1);
    if (type->GetKind() == TypeKind::Array) {
      Array(value, static_cast<const Pyrm::ArrayType*>(type), depth + 1, at);
    } else {
      Boxed(value, type, at);
    }
    out_.Close('}', false, depth + 1);
  }

  template <class T>
  void BoxedAs(const Any* value, const Step* at) {
    Scalar(static_cast<const Pyrm::Boxed<T>*>(value)->value, at);
  }
  // One case per row of pyrm/PlainTypes.def, written out by the table
  // itself as the if-chain it was by hand (the visitors of pyrm/PlainType.h
  // compile to the same tests, yet change GCC's inlining of this walk and
  // cost the writer some 4 % of its instructions). A row whose type has
  // no Scalar overload does not compile.
  void Boxed(const Any* value, const Type* type, const Step* at) {
#define KEL_JSON_BOXED(Name, Spelling, Native, Arrays) \
  if (type == &B::k##Name) return BoxedAs<Native>(value, at);
    PYRM_PLAIN_TYPES(KEL_JSON_BOXED)
#undef KEL_JSON_BOXED
    Refuse(std::string("no JSON form for a boxed value of type ") + type->GetName(), at,
           std::string("<") + type->GetName() + ">");
  }

  void MoRef(const Pyrm::MoRef& ref, bool withType, std::size_t depth, const Step* at) {
    if (!Open('{', depth + 1, at)) return;
    bool first = true;
    if (withType) {
      out_.Key("_type", first, depth + 1);
      out_.Name("pyrm.MoRef");
    }
    Step step{at, "type", 0};
    out_.Key("type", first, depth + 1);
    out_.String(ref.GetTypeName(), &step);
    step.name = "value";
    out_.Key("value", first, depth + 1);
    out_.String(ref.GetId(), &step);
    out_.Close('}', false, depth + 1);
  }

  // An array value: a JSON array of its items or elements.
  void Array(const Any* value, const Pyrm::ArrayType* type, std::size_t depth, const Step* at) {
    const Type* item = type->GetItemType();
    const TypeKind kind = item != nullptr ? item->GetKind() : TypeKind::AnyValue;
    if (kind == TypeKind::DataObject || kind == TypeKind::AnyValue) {
      Items(static_cast<const Pyrm::DataArrayBase&>(*value), item, depth, at);
    } else if (kind == TypeKind::Enumeration) {
      // Every enumeration is laid out as a 32-bit integer (the generated
      // code asserts HasRuntimeEnumLayout), and so its array as Array<int>.
      const auto& elements =
          reinterpret_cast<const Pyrm::Array<std::int32_t>*>(value)->GetElements();
      if (!Open('[', depth + 1, at)) return;
      bool first = true;
      for (std::size_t i = 0; i < elements.size(); ++i) {
        out_.Separate(first, depth + 1);
        Step step{at, nullptr, i};
        std::int32_t v;
        std::memcpy(&v, &elements[i], sizeof v);
        Enum(item, v, &step);
      }
      out_.Close(']', first, depth + 1);
    } else {
      // One case per row with arrays, as in Boxed.
#define KEL_JSON_ELEMENTS(Name, Spelling, Native) \
  if (item == &B::k##Name) return Elements<Native>(value, depth, at);
      PYRM_PLAIN_ARRAY_TYPES(KEL_JSON_ELEMENTS)
#undef KEL_JSON_ELEMENTS
      Refuse(std::string("no JSON form for an array of type ") + type->GetName(), at,
             std::string("<") + type->GetName() + ">");
    }
  }

  template <class P>
  void Elements(const Any* value, std::size_t depth, const Step* at) {
    const auto& elements = static_cast<const Pyrm::Array<P>*>(value)->GetElements();
    if (!Open('[', depth + 1, at)) return;
    bool first = true;
    for (std::size_t i = 0; i < elements.size(); ++i) {
      out_.Separate(first, depth + 1);
      Step step{at, nullptr, i};
      Scalar(elements[i], &step);
    }
    out_.Close(']', first, depth + 1);
  }

  void Items(const Pyrm::DataArrayBase& array, const Type* item, std::size_t depth,
             const Step* at) {
    if (!Open('[', depth + 1, at)) return;
    bool first = true;
    const std::size_t length = array.GetLength();
    for (std::size_t i = 0; i < length; ++i) {
      out_.Separate(first, depth + 1);
      const Any* value = array.GetAnyAt(i);
      if (value == nullptr) {
        out_.Null();
      } else {
        Step step{at, nullptr, i};
        Value(value, item, depth + 1, &step);
      }
    }
    out_.Close(']', first, depth + 1);
  }

  void Object(const DataObject* object, const Layout& layout, bool withType, std::size_t depth,
              const Step* at) {
    if (!Open('{', depth + 1, at)) return;
    bool first = true;
    if (withType) {
      out_.Key("_type", first, depth + 1);
      out_.TypeName(layout);
    }
    for (const Layout::Entry& entry : layout.fields) {
      Field(object, layout, entry, first, depth + 1, at);
    }
    out_.Close('}', first, depth + 1);
  }

  template <class V, class KeyFn>
  bool Plain(const DataObject* object, const FieldInfo& field, const Step* at, KeyFn& key) {
    key();
    const Step step{at, field.name, 0};
    Scalar(field.Value<V>(object), &step);
    return true;
  }
  template <class V, class KeyFn>
  bool Opt(const DataObject* object, const FieldInfo& field, const Step* at, KeyFn& key) {
    const auto& value = field.Value<Optional<V>>(object);
    if (!value.IsSet()) return false;
    key();
    const Step step{at, field.name, 0};
    Scalar(*value, &step);
    return true;
  }

  // One field of an object whose members are at `depth`.
  void Field(const DataObject* object, const Layout& layout, const Layout::Entry& entry,
             bool& first, std::size_t depth, const Step* at) {
    Field(object, *entry.field, depth, at, [&] { out_.FieldKey(layout, entry, first, depth); });
  }

  // The member of `field` at `depth`, after key() (called only when the
  // member is written); false when it is left out. One case per row of the
  // runtime's table of field kinds (pyrm/FieldKinds.def), by its shape: a
  // row of a new shape finds no KEL_JSON_WRITE_ macro, and a new member
  // type no Scalar overload, so neither compiles until it is written here.
  template <class KeyFn>
  bool Field(const DataObject* object, const FieldInfo& field, std::size_t depth, const Step* at,
             KeyFn&& key) {
    switch (field.kind) {
#define KEL_JSON_WRITE_Value(Type) return Plain<Type>(object, field, at, key);
#define KEL_JSON_WRITE_OptionalValue(Type) return Opt<Type>(object, field, at, key);
#define KEL_JSON_WRITE_Enum(Type) return EnumMember(object, field, at, key);
#define KEL_JSON_WRITE_OptionalEnum(Type) return OptionalEnumMember(object, field, at, key);
#define KEL_JSON_WRITE_Reference(Type) return HeldObject(object, field, depth, at, key);
#define KEL_JSON_WRITE_Array(Type) return HeldArray(object, field, depth, at, key);
#define KEL_JSON_WRITE_CASE(Kind, Spelling, Element, Shape, Type) \
  case FieldKind::Kind:                                           \
    KEL_JSON_WRITE_##Shape(Type)
      PYRM_FIELD_KINDS(KEL_JSON_WRITE_CASE)
#undef KEL_JSON_WRITE_CASE
#undef KEL_JSON_WRITE_Array
#undef KEL_JSON_WRITE_Reference
#undef KEL_JSON_WRITE_OptionalEnum
#undef KEL_JSON_WRITE_Enum
#undef KEL_JSON_WRITE_OptionalValue
#undef KEL_JSON_WRITE_Value
    }
    // A kind value no descriptor should hold: shown as absent to people.
    if (!display_) {
      const Step step{at, field.name, 0};
      throw EncodeError(
          std::string("no JSON form for a field of kind ") + Pyrm::FieldKindName(field.kind),
          PathText(&step));
    }
    return false;
  }

  template <class KeyFn>
  bool EnumMember(const DataObject* object, const FieldInfo& field, const Step* at, KeyFn& key) {
    key();
    const Step step{at, field.name, 0};
    Enum(field.type, field.Value<std::int32_t>(object), &step);
    return true;
  }
  template <class KeyFn>
  bool OptionalEnumMember(const DataObject* object, const FieldInfo& field, const Step* at,
                          KeyFn& key) {
    const auto& value = field.Value<Optional<std::int32_t>>(object);
    if (!value.IsSet()) return false;
    key();
    const Step step{at, field.name, 0};
    Enum(field.type, *value, &step);
    return true;
  }
  template <class KeyFn>
  bool HeldObject(const DataObject* object, const FieldInfo& field, std::size_t depth,
                  const Step* at, KeyFn& key) {
    const Any* held = field.Value<const Any*>(object);
    if (held == nullptr) return false;
    key();
    const Step step{at, field.name, 0};
    Value(held, field.type, depth, &step);
    return true;
  }
  template <class KeyFn>
  [[gnu::always_inline]] bool HeldArray(const DataObject* object, const FieldInfo& field,
                                        std::size_t depth, const Step* at, KeyFn& key) {
    const Any* held = Pyrm::ArrayMember::Load(field.Value<const Any*>(object));
    if (held == nullptr || static_cast<const Pyrm::Collection*>(held)->GetCollectionLength() == 0) {
      return false;  // a null and an empty array are the same data
    }
    key();
    const Step step{at, field.name, 0};
    if (field.type != nullptr && field.type->GetKind() == TypeKind::Array) {
      // The field holds arrays of exactly its type (SetArray checks it).
      Array(held, static_cast<const Pyrm::ArrayType*>(field.type), depth, &step);
    } else {
      Value(held, field.type, depth, &step);
    }
    return true;
  }

  // The descriptor of a value's class, remembered per class for the
  // encoding with its layout: boxed values and plain arrays find theirs by a registry
  // lookup. A class may have several type_info objects (one per library):
  // that only costs a miss.
  struct TypeCacheEntry {
    const std::type_info* info;
    const Type* type;
    const Layout* layout;  // of a data object type, once needed
  };
  TypeCacheEntry& TypeOf(const Any* value) {
    const std::type_info& info = typeid(*value);
    const std::uint64_t key = reinterpret_cast<std::uintptr_t>(&info) * 0x9E3779B97F4A7C15u;
    TypeCacheEntry& entry = typeCache_[key >> (64 - kTypeCacheBits)];
    if (entry.info != &info) {
      entry.type = value->_GetType();
      entry.layout = nullptr;
      entry.info = &info;
    }
    return entry;
  }

  Out out_;
  const EncodeOptions& options_;
  const bool display_;
  static constexpr unsigned kTypeCacheBits = 8;
  TypeCacheEntry typeCache_[std::size_t{1} << kTypeCacheBits] = {};
};

}  // namespace detail
}  // namespace Json
}  // namespace Kel
