// Runtime type descriptors, the process-wide type registry, and the
// per-class descriptor cache cells.
//
// Descriptors are constant data: each library built on this runtime defines
// its descriptors as constant-initialised objects and exposes them through
// one exported function, `PyrmTypeModule`. The registry finds those modules
// on its first lookup (and again when a lookup misses after a library was
// loaded), so no library runs code at load time to register its types.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "pyrm/Any.h"
#include "pyrm/Export.h"
#include "pyrm/FieldKind.h"
#include "pyrm/Values.h"
#include "strob/DateTime.h"
#include "strob/Optional.h"

namespace Pyrm {

enum class TypeKind : unsigned char {
  Primitive,      // bool, int, string, dateTime, ...
  Enumeration,    // an enumeration, with or without a native type
  DataObject,     // a data-object class (faults included)
  ManagedObject,  // a managed-object interface
  Array,          // an array of any other type
  AnyValue,       // the root type of all values
};

// The shape of a kind (pyrm/FieldKind.h has them as constants too).
PYRM_API bool IsReferenceKind(FieldKind kind) noexcept;
PYRM_API bool IsArrayKind(FieldKind kind) noexcept;
PYRM_API bool IsOptionalKind(FieldKind kind) noexcept;
// Whether a document must give a field of the kind (IsRequiredShape): the
// value kinds that are not optional. Never a reference or an array.
PYRM_API bool IsRequiredKind(FieldKind kind) noexcept;
// The kind's name as the schema writes it ("optional string", "data[]").
PYRM_API const char* FieldKindName(FieldKind kind) noexcept;

class PYRM_API Type {
 public:
  constexpr Type(TypeKind kind, const char* name, const std::type_info* info, Type* arrayType)
      : kind_(kind), name_(name), info_(info), arrayType_(arrayType) {}
  Type(const Type&) = delete;
  Type& operator=(const Type&) = delete;

  // The schema name ("kel.vm.ConfigSpec", "int", "kel.TaskInfo.State[]").
  virtual const char* GetName() const;
  // The descriptor of the array type whose items are of this type, or null.
  virtual Type* GetArrayType() const;

  TypeKind GetKind() const noexcept { return kind_; }
  // The native type this descriptor describes, or null.
  const std::type_info* GetTypeInfo() const noexcept { return info_; }

 protected:
  ~Type() = default;

 private:
  TypeKind kind_;
  const char* name_;
  const std::type_info* info_;
  Type* arrayType_;
};

class PYRM_API PrimitiveType final : public Type {
 public:
  constexpr PrimitiveType(const char* name, const std::type_info* info, Type* arrayType)
      : Type(TypeKind::Primitive, name, info, arrayType) {}
};

class PYRM_API AnyType final : public Type {
 public:
  constexpr AnyType(const char* name, const std::type_info* info, Type* arrayType)
      : Type(TypeKind::AnyValue, name, info, arrayType) {}
};

// An enumeration: its values in declaration order. One that fields hold as
// typed values has its native type (`info`, indexed by the registry) and,
// when arrays of it exist, an array type; one whose values fields hold as
// strings has neither (both null) and is found by its name only.
class PYRM_API EnumType final : public Type {
 public:
  constexpr EnumType(const char* name, const std::type_info* info, Type* arrayType,
                     const char* const* values, std::size_t valueCount)
      : Type(TypeKind::Enumeration, name, info, arrayType), values_(values), count_(valueCount) {}

  std::size_t GetValueCount() const noexcept { return count_; }
  // The value string of enumerator `index` (enumerators count from 0).
  const char* GetValue(std::size_t index) const noexcept { return values_[index]; }

 private:
  const char* const* values_;
  std::size_t count_;
};

class PYRM_API ArrayType final : public Type {
 public:
  using Factory = Any* (*)();
  constexpr ArrayType(const char* name, const std::type_info* info, Type* itemType, Factory create)
      : Type(TypeKind::Array, name, info, nullptr), itemType_(itemType), create_(create) {}

  Type* GetItemType() const noexcept { return itemType_; }
  // A new empty array (count 0), or null when the array type has no
  // instantiation in any loaded library.
  Any* CreateInstance() const { return create_ != nullptr ? create_() : nullptr; }

 private:
  Type* itemType_;
  Factory create_;
};

class DataObjectType;

// FieldKindOf<V>::kind is the value kind whose member is of C++ type V;
// `known` is false for types that are the member of no value kind. A
// native enumeration E maps to Enum and Strob::Optional<E> to OptionalEnum.
template <class V, class = void>
struct FieldKindOf {
  static constexpr bool known = false;
};
#define PYRM_FIELD_KIND_OF(Kind, V)                    \
  template <>                                          \
  struct FieldKindOf<V> {                              \
    static constexpr bool known = true;                \
    static constexpr FieldKind kind = FieldKind::Kind; \
  };
PYRM_FOR_EACH_VALUE_FIELD_KIND(PYRM_FIELD_KIND_OF)
#undef PYRM_FIELD_KIND_OF
template <class E>
struct FieldKindOf<E, std::enable_if_t<std::is_enum<E>::value>> {
  static constexpr bool known = true;
  static constexpr FieldKind kind = FieldKind::Enum;
  using Enumeration = E;
};
template <class E>
struct FieldKindOf<Strob::Optional<E>, std::enable_if_t<std::is_enum<E>::value>> {
  static constexpr bool known = true;
  static constexpr FieldKind kind = FieldKind::OptionalEnum;
  using Enumeration = E;
};

// True when the runtime may reach members of enumeration E, plain or
// optional, as 32-bit values: E is 32 bits wide and Strob::Optional<E> is
// laid out as Strob::Optional<std::int32_t>. The generated code asserts it
// for every enumeration of the catalogue.
template <class E>
constexpr bool HasRuntimeEnumLayout() noexcept {
  using Plain = Strob::Optional<std::int32_t>;
  return std::is_enum<E>::value && sizeof(E) == sizeof(std::int32_t) &&
         alignof(E) == alignof(std::int32_t) && sizeof(Strob::Optional<E>) == sizeof(Plain) &&
         Strob::Optional<E>::FlagOffset() == Plain::FlagOffset() &&
         Strob::Optional<E>::ValueOffset() == Plain::ValueOffset();
}

// One own field of a data-object type, with generic access to its member.
//
// Every accessor checks the field's kind first and throws
// Strob::TypeMismatchException when the field is not of a kind it serves,
// whatever the value passed (null included); the exception's Expected() is
// HeldType() and its Actual() the type asked for or passed. The `object`
// must be an instance of the class the field belongs to (or of a subclass):
// that is not checked. Pyrm::VisitField (pyrm/FieldVisit.h) reaches any
// field with its typed member.
struct PYRM_API FieldInfo {
  const char* name;  // the property name, as in property paths
  FieldKind kind;
  bool keyRef;         // an optional string holding another element's key
  unsigned int flags;  // property flags of reference and array fields
  std::size_t offset;  // of the member from the start of the object
  Type* type;          // data/enum/array item type; the array type for arrays

  void* Address(DataObject* object) const noexcept {
    return reinterpret_cast<char*>(object) + offset;
  }
  const void* Address(const DataObject* object) const noexcept {
    return reinterpret_cast<const char*>(object) + offset;
  }

  // The member as V, UNCHECKED: nothing verifies that V is the member's
  // type, and a wrong V reads or writes memory as the wrong type. Use Get,
  // Ref and Set (checked) or VisitField instead; this stays for code that
  // has already dispatched on `kind` and counts every cycle.
  template <class V>
  V& Value(DataObject* object) const noexcept {
    return *static_cast<V*>(Address(object));
  }
  template <class V>
  const V& Value(const DataObject* object) const noexcept {
    return *static_cast<const V*>(Address(object));
  }

  // The type of what the field holds, as far as the runtime can name it:
  // the member type of value kinds, the enumeration of Enum and
  // OptionalEnum, the declared class of reference kinds (Pyrm::Any for
  // `any`) and the array class of array kinds (Pyrm::Collection when the
  // descriptor names none). Constant time; never throws.
  const std::type_info& HeldType() const noexcept;

  // Checked access to a value field as its member type V: bool, signed
  // char, short, int, long, float, double, std::string,
  // Strob::System::DateTime, std::vector<unsigned char>, TypeName,
  // PropertyPath, MethodName, Uri, the field's own native enumeration E
  // (known to the caller, not the runtime), and Strob::Optional of those
  // as the catalogue uses them (see FieldKindOf). A V that is the member of
  // no kind does not compile. Costs one comparison of the kind (and one of
  // type_info for enumerations). Throws Strob::TypeMismatchException when V
  // is not this field's member type, e.g. Get<int> on a `long` field.
  template <class V>
  const V& Get(const DataObject* object) const {
    CheckValueAccess<V>();
    return *static_cast<const V*>(Address(object));
  }
  template <class V>
  V& Ref(DataObject* object) const {
    CheckValueAccess<V>();
    return *static_cast<V*>(Address(object));
  }
  // Assigns `value` to the member. V is deduced from the argument, so a
  // `long` field wants Set<long>(object, 5) or Set(object, 5L). Throws as
  // Ref does (before anything is assigned), or what V's assignment throws.
  template <class V>
  void Set(DataObject* object, V value) const {
    Ref<V>(object) = std::move(value);
  }

  // Enumerations (Enum, OptionalEnum) as their 32-bit values: GetEnum reads
  // the value (0 for an unset optional), SetEnum stores it (an optional
  // becomes set). Values are not checked against the enumeration's range.
  // Throw Strob::TypeMismatchException on a field of another kind.
  std::int32_t GetEnum(const DataObject* object) const;
  void SetEnum(DataObject* object, std::int32_t value) const;
  // Optional enumerations only (OptionalEnum): whether the value is set,
  // and setting or unsetting it (unset stores value 0). Throw
  // Strob::TypeMismatchException on a field of another kind.
  bool IsOptionalEnumSet(const DataObject* object) const;
  void SetOptionalEnum(DataObject* object, bool set, std::int32_t value) const;

  // Reference kinds (Data, MoRef, AnyRef): the held object, or null.
  // Throws Strob::TypeMismatchException on a field of another kind.
  Any* GetReference(const DataObject* object) const;
  // Stores `value` (null allowed) as the setter does: the new reference is
  // taken first, then the old one released. The reference on `value` is
  // taken before any check, so a refused value with count 0 is destroyed:
  // a caller who still needs it holds it (Strob::Ref). Throws
  // Strob::TypeMismatchException, changing nothing in `object`, when the
  // field is not of a reference kind or does not accept `value`.
  void SetReference(DataObject* object, Any* value) const;

  // Array kinds (DataArray, MoRefArray, AnyArray, PrimitiveArray): the held
  // array, or null; nothing is created. Throws
  // Strob::TypeMismatchException on a field of another kind.
  Any* GetArray(const DataObject* object) const;
  // The held array, creating an empty one first as the getter does (null
  // when the array type has no instantiation). Throws
  // Strob::TypeMismatchException on a field of another kind, or what the
  // allocation throws.
  Any* GetOrCreateArray(DataObject* object) const;
  // Installs `value` (null allowed) as the setter does, atomically. Takes
  // the reference on `value` first, as SetReference does, so a refused
  // count-0 value is destroyed. Throws Strob::TypeMismatchException,
  // changing nothing, when the field is not of an array kind or `value` is
  // not of its array type.
  void SetArray(DataObject* object, Any* value) const;

  // True when `value` may be held by this reference or array field (null
  // may). Throws Strob::TypeMismatchException on a value field.
  bool Accepts(const Any* value) const;

 private:
  template <class V>
  void CheckValueAccess() const {
    using Trait = FieldKindOf<std::remove_cv_t<V>>;
    static_assert(Trait::known,
                  "V is the member type of no value field kind (enumerations are reached "
                  "as their native type or through GetEnum)");
    if constexpr (Trait::kind == FieldKind::Enum || Trait::kind == FieldKind::OptionalEnum) {
      using E = typename Trait::Enumeration;
      CheckEnumAccess(Trait::kind, typeid(V), typeid(E), typeid(Strob::Optional<E>));
    } else if (kind != Trait::kind) {
      ThrowMismatch(typeid(V));
    }
  }
  // Throws unless the field is of `expected` kind with `enumeration`;
  // `optional` is Strob::Optional of it, for the message.
  void CheckEnumAccess(FieldKind expected, const std::type_info& requested,
                       const std::type_info& enumeration, const std::type_info& optional) const;
  [[noreturn]] void ThrowMismatch(const std::type_info& actual) const;
};

class PYRM_API DataObjectType final : public Type {
 public:
  using Factory = DataObject* (*)();
  constexpr DataObjectType(const char* name, const std::type_info* info, Type* arrayType,
                           DataObjectType* base, const FieldInfo* fields, std::size_t fieldCount,
                           std::size_t size, Factory create, bool isFault)
      : Type(TypeKind::DataObject, name, info, arrayType),
        base_(base),
        fields_(fields),
        fieldCount_(fieldCount),
        size_(size),
        create_(create),
        isFault_(isFault) {}

  DataObjectType* GetBase() const noexcept { return base_; }
  // Own fields in declaration order.
  std::size_t GetFieldCount() const noexcept { return fieldCount_; }
  const FieldInfo& GetField(std::size_t index) const noexcept { return fields_[index]; }
  // An own or inherited field by property name, or null.
  const FieldInfo* FindField(const char* name) const noexcept;
  // Number of fields of the whole chain, inherited first.
  std::size_t GetAllFieldCount() const noexcept;
  // Field `index` of the whole chain, inherited first.
  const FieldInfo& GetAllField(std::size_t index) const noexcept;

  std::size_t GetInstanceSize() const noexcept { return size_; }
  bool IsFault() const noexcept { return isFault_; }
  // True when this type is `other` or derives from it.
  bool IsSubtypeOf(const Type* other) const noexcept;
  // A new default-constructed instance (count 0), or null for types that
  // cannot be instantiated.
  DataObject* CreateInstance() const { return create_ != nullptr ? create_() : nullptr; }

 private:
  DataObjectType* base_;
  const FieldInfo* fields_;
  std::size_t fieldCount_;
  std::size_t size_;
  Factory create_;
  bool isFault_;
};

class PYRM_API ManagedObjectType final : public Type {
 public:
  constexpr ManagedObjectType(const char* name, const std::type_info* info, Type* arrayType,
                              ManagedObjectType* base, const char* const* methods,
                              std::size_t methodCount, std::size_t propertyCount)
      : Type(TypeKind::ManagedObject, name, info, arrayType),
        base_(base),
        methods_(methods),
        methodCount_(methodCount),
        propertyCount_(propertyCount) {}

  ManagedObjectType* GetBase() const noexcept { return base_; }
  std::size_t GetMethodCount() const noexcept { return methodCount_; }
  // The schema name of own method `index` ("kel.Folder.createFolder").
  const char* GetMethod(std::size_t index) const noexcept { return methods_[index]; }
  std::size_t GetPropertyCount() const noexcept { return propertyCount_; }

 private:
  ManagedObjectType* base_;
  const char* const* methods_;
  std::size_t methodCount_;
  std::size_t propertyCount_;
};

// The descriptors one library contributes.
struct TypeModule {
  const char* name;
  Type* const* types;
  std::size_t count;
};

// Name of the exported function, `const Pyrm::TypeModule* PyrmTypeModule()`,
// through which a library offers its descriptors.
#define PYRM_TYPE_MODULE_SYMBOL "PyrmTypeModule"

// The process-wide registry of descriptors; every function is thread-safe.
//
// The registry scans the loaded libraries for their modules on first use,
// and again when a lookup misses while the loader has loaded a library
// since the last scan; a miss with no library loaded since scans nothing
// and costs under two hits. It never calls into the dynamic loader while it
// holds its own lock, so a library's load-time code may look up types while
// another thread looks up or loads.
//
// A library whose module a scan has seen stays loaded until the process
// exits (`dlclose` no longer unloads it), so that its descriptors, and the
// pointers to them cached in the classes' cells, stay valid.
class PYRM_API TypeRegistry {
 public:
  // The descriptor of the native type `info`, or null. A hit is one hash
  // lookup; a miss also asks the loader for its count of loaded libraries
  // and scans them when it changed. Throws std::bad_alloc when a scan runs
  // out of memory; the registry then stays as it was.
  static Type* Find(const std::type_info& info);
  // The descriptor with schema name `name` (null allowed), or null. Costs
  // and throws as Find(info). Only loaded libraries are searched: a program
  // that names no symbol of a library (one that reaches its types only
  // through this registry) may not load it at all, since linkers drop such
  // libraries by default (--as-needed), and every lookup of its types then
  // finds nothing. Call the library's own loading function first: for the
  // catalogue, Kel::LoadCatalogue() (<kel/Catalogue.h>).
  static Type* Find(const char* name);
  // Adds descriptors that no module offers (a test's own classes). A name or
  // native type already known keeps its first descriptor; returns false then.
  // Copies the registry's tables (linear in the number of descriptors);
  // throws std::bad_alloc, and then adds nothing.
  static bool Register(Type* type);
  // Every known descriptor, in no particular order, through `visit`; scans
  // the loaded libraries first when one was loaded since the last scan.
  // Throws std::bad_alloc as Find, and passes on what `visit` throws.
  static void ForEach(void (*visit)(Type* type, void* context), void* context);
  // How many descriptors are known, after a scan as ForEach's. The count
  // only grows: an unchanged count means unchanged contents. Throws as Find.
  static std::size_t Count();
};

// The descriptor registered for T, one per type for the process lifetime.
template <class T>
Type* GetType() {
  return TypeRegistry::Find(typeid(T));
}

// The process-wide cache cell of T's descriptor narrowed to D. There is one
// cell per (T, D) in the whole process, shared by every library that uses
// the same instantiation.
template <class T, class D>
__attribute__((visibility("default"))) std::atomic<D*>& GetTypeHelper() {
  static std::atomic<D*> sPType{nullptr};
  return sPType;
}

}  // namespace Pyrm
