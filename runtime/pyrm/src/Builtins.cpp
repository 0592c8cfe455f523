// Descriptors of the runtime's own types.
#include "pyrm/Builtins.h"

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

#include "Internal.h"
#include "pyrm/Array.h"
#include "pyrm/Fault.h"
#include "pyrm/ManagedObject.h"
#include "pyrm/Messages.h"
#include "pyrm/MoRef.h"
#include "pyrm/PlainType.h"
#include "pyrm/PropertyCollector.h"
#include "strob/DateTime.h"

#pragma GCC diagnostic ignored "-Winvalid-offsetof"

namespace Pyrm {
namespace Builtin {

namespace {
// Factory stored in each ArrayType: a default-constructed array, returned as Any*.
template <class A>
Any* Create() {
  return new A();
}
// Factory stored in each DataObjectType by PYRM_DATA: a default-constructed T, returned as
// DataObject*.
template <class T>
DataObject* CreateData() {
  return new T();
}
}  // namespace

// Each plain type is the value of the field kind of its name, and each
// field kind that holds one plain value is a plain type: a row missing in
// either table fails here.
template <FieldKind K>
struct PlainOfKind;  // defined for the plain types' kinds only
// Gives PlainOfKind<FieldKind::Name> the native type of each plain type row; a plain type whose
// name is not a FieldKind member fails to compile here.
#define PYRM_PLAIN_KIND(Name, Spelling, Native, Arrays) \
  template <>                                           \
  struct PlainOfKind<FieldKind::Name> {                 \
    using Value = Native;                               \
  };
// Then the field kind table is walked. Only its Value-shaped rows are checked, and each needs a
// PlainOfKind specialization whose Value is exactly the row's type; the undefined primary template
// makes a value kind without a plain row fail. All other shapes expand to nothing.
PYRM_PLAIN_TYPES(PYRM_PLAIN_KIND)
#undef PYRM_PLAIN_KIND
#define PYRM_PLAIN_KIND_CHECK(A, Kind, Spelling, Element, Shape, Type) \
  PYRM_PLAIN_KIND_CHECK_##Shape(Kind, Type)
#define PYRM_PLAIN_KIND_CHECK_Value(Kind, Type)                            \
  static_assert(std::is_same_v<PlainOfKind<FieldKind::Kind>::Value, Type>, \
                "the plain type of a value field kind differs from the kind's member");
#define PYRM_PLAIN_KIND_CHECK_OptionalValue(Kind, Type)
#define PYRM_PLAIN_KIND_CHECK_Enum(Kind, Type)
#define PYRM_PLAIN_KIND_CHECK_OptionalEnum(Kind, Type)
#define PYRM_PLAIN_KIND_CHECK_Reference(Kind, Type)
#define PYRM_PLAIN_KIND_CHECK_Array(Kind, Type)
PYRM_FIELD_KIND_TABLE(PYRM_PLAIN_KIND_CHECK, )
#undef PYRM_PLAIN_KIND_CHECK_Array
#undef PYRM_PLAIN_KIND_CHECK_Reference
#undef PYRM_PLAIN_KIND_CHECK_OptionalEnum
#undef PYRM_PLAIN_KIND_CHECK_Enum
#undef PYRM_PLAIN_KIND_CHECK_OptionalValue
#undef PYRM_PLAIN_KIND_CHECK_Value
#undef PYRM_PLAIN_KIND_CHECK

// The plain types and their arrays, from the one table of them.
#define PYRM_PLAIN_ARRAY(Name, Spelling, Native)                                      \
  constinit ArrayType k##Name##Array(Spelling "[]", &typeid(Array<Native>), &k##Name, \
                                     &Create<Array<Native>>);
PYRM_PLAIN_ARRAY_TYPES(PYRM_PLAIN_ARRAY)
#undef PYRM_PLAIN_ARRAY
#define PYRM_PLAIN_ARRAY_OF_WithArray(Name) &k##Name##Array
#define PYRM_PLAIN_ARRAY_OF_NoArray(Name) nullptr
#define PYRM_PLAIN(Name, Spelling, Native, Arrays) \
  constinit PrimitiveType k##Name(Spelling, &typeid(Native), PYRM_PLAIN_ARRAY_OF_##Arrays(Name));
PYRM_PLAIN_TYPES(PYRM_PLAIN)
#undef PYRM_PLAIN
#undef PYRM_PLAIN_ARRAY_OF_NoArray
#undef PYRM_PLAIN_ARRAY_OF_WithArray

constinit ArrayType kAnyArray("anyType[]", &typeid(DataArray<Any>), &kAny, &Create<DataArray<Any>>);
// kAny names kAnyArray as its array type and kAnyArray names kAny as its element: a cycle of
// addresses only, fixed when the program is built since both are constinit.
constinit AnyType kAny("anyType", &typeid(Any), &kAnyArray);

namespace {

// Field tables, in the order of the members. Each row gives name, kind, a bool that is false in
// every row here, flag bits, the member's offset and the descriptor of the type referred to (null
// for plain kinds); array fields carry kFlagArray | kFlagOptional and point to the array
// descriptor, not the element's. offsetof on these classes, which have virtual members, is why the
// warning is turned off above. The counts in the PYRM_DATA rows below are written by hand and must
// equal these tables' lengths.
constexpr FieldInfo kLocalizableMessageFields[] = {
    {"key", FieldKind::String, false, 0, offsetof(LocalizableMessage, key), nullptr},
    {"arg", FieldKind::DataArray, false, kFlagArray | kFlagOptional,
     offsetof(LocalizableMessage, arg), &kKeyAnyValueArray},
    {"message", FieldKind::OptionalString, false, 0, offsetof(LocalizableMessage, message),
     nullptr},
};
constexpr FieldInfo kKeyAnyValueFields[] = {
    {"key", FieldKind::String, false, 0, offsetof(KeyAnyValue, key), nullptr},
    {"value", FieldKind::AnyRef, false, 0, offsetof(KeyAnyValue, value), &kAny},
};
constexpr FieldInfo kDynamicPropertyFields[] = {
    {"name", FieldKind::String, false, 0, offsetof(DynamicProperty, name), nullptr},
    {"val", FieldKind::AnyRef, false, 0, offsetof(DynamicProperty, val), &kAny},
};
// The cause is typed by kMethodFault, this fault's own descriptor.
constexpr FieldInfo kMethodFaultFields[] = {
    {"msg", FieldKind::String, false, 0, offsetof(MethodFault, msg), nullptr},
    {"faultCause", FieldKind::Data, false, kFlagOptional, offsetof(MethodFault, faultCause),
     &kMethodFault},
    {"faultMessage", FieldKind::DataArray, false, kFlagArray | kFlagOptional,
     offsetof(MethodFault, faultMessage), &kLocalizableMessageArray},
};
// InvalidArgument's one field; the base's fields are not repeated here, the base descriptor being
// kRuntimeFault.
constexpr FieldInfo kInvalidArgumentFields[] = {
    {"invalidProperty", FieldKind::OptionalPropertyPath, false, 0,
     offsetof(Fault::InvalidArgument, invalidProperty), nullptr},
};

}  // namespace

// One DataObjectType: schema name, native typeid, array descriptor or null, base descriptor or
// null, field table and its count, object size, factory and whether it is a fault.
#define PYRM_DATA(var, name, T, arr, base, fields, count, isFault)                    \
  constinit DataObjectType var(name, &typeid(T), arr, base, fields, count, sizeof(T), \
                               &CreateData<T>, isFault);

// kDynamicData is the base of the runtime's other data types except MoRef, which has neither base
// nor fields; every fault descends from kMethodFault, the runtime faults through kRuntimeFault.
// The rows passing nullptr as array descriptor have no array type.
PYRM_DATA(kDynamicData, "pyrm.DynamicData", DynamicData, nullptr, nullptr, nullptr, 0, false)
PYRM_DATA(kMoRef, "pyrm.MoRef", MoRef, &kMoRefArray, nullptr, nullptr, 0, false)
PYRM_DATA(kLocalizableMessage, "pyrm.LocalizableMessage", LocalizableMessage,
          &kLocalizableMessageArray, &kDynamicData, kLocalizableMessageFields, 3, false)
PYRM_DATA(kKeyAnyValue, "pyrm.KeyAnyValue", KeyAnyValue, &kKeyAnyValueArray, &kDynamicData,
          kKeyAnyValueFields, 2, false)
PYRM_DATA(kDynamicProperty, "pyrm.DynamicProperty", DynamicProperty, &kDynamicPropertyArray,
          &kDynamicData, kDynamicPropertyFields, 2, false)
PYRM_DATA(kMethodFault, "pyrm.MethodFault", MethodFault, &kMethodFaultArray, &kDynamicData,
          kMethodFaultFields, 3, true)
PYRM_DATA(kRuntimeFault, "pyrm.RuntimeFault", RuntimeFault, nullptr, &kMethodFault, nullptr, 0,
          true)
PYRM_DATA(kInvalidArgument, "pyrm.fault.InvalidArgument", Fault::InvalidArgument, nullptr,
          &kRuntimeFault, kInvalidArgumentFields, 1, true)
PYRM_DATA(kNotSupported, "pyrm.fault.NotSupported", Fault::NotSupported, nullptr, &kRuntimeFault,
          nullptr, 0, true)
PYRM_DATA(kSecurityError, "pyrm.fault.SecurityError", Fault::SecurityError, nullptr, &kRuntimeFault,
          nullptr, 0, true)
PYRM_DATA(kNotEnoughLicenses, "pyrm.fault.NotEnoughLicenses", Fault::NotEnoughLicenses, nullptr,
          &kRuntimeFault, nullptr, 0, true)

constinit ArrayType kMoRefArray("pyrm.MoRef[]", &typeid(DataArray<MoRef>), &kMoRef,
                                &Create<DataArray<MoRef>>);
// Each element type above names its array here, and each array names its element back: the same
// address cycle as kAny and kAnyArray.
constinit ArrayType kLocalizableMessageArray("pyrm.LocalizableMessage[]",
                                             &typeid(DataArray<LocalizableMessage>),
                                             &kLocalizableMessage,
                                             &Create<DataArray<LocalizableMessage>>);
constinit ArrayType kKeyAnyValueArray("pyrm.KeyAnyValue[]", &typeid(DataArray<KeyAnyValue>),
                                      &kKeyAnyValue, &Create<DataArray<KeyAnyValue>>);
constinit ArrayType kDynamicPropertyArray("pyrm.DynamicProperty[]",
                                          &typeid(DataArray<DynamicProperty>), &kDynamicProperty,
                                          &Create<DataArray<DynamicProperty>>);
constinit ArrayType kMethodFaultArray("pyrm.MethodFault[]", &typeid(DataArray<MethodFault>),
                                      &kMethodFault, &Create<DataArray<MethodFault>>);

namespace {
// The enumeration's string spellings; the 4 passed below is their count.
constexpr const char* kChangeOpValues[] = {"add", "remove", "assign", "indirectRemove"};
}  // namespace
constinit EnumType kPropertyChangeOp("pyrm.core.PropertyCollector.Change.Op",
                                     &typeid(Core::PropertyCollector::Change::Op), nullptr,
                                     kChangeOpValues, 4);
// Every argument after the typeid is null or zero here.
constinit ManagedObjectType kManagedObject("pyrm.ManagedObject", &typeid(ManagedObject), nullptr,
                                           nullptr, nullptr, 0, 0);

}  // namespace Builtin

namespace internal {

// Both arrays are function-local statics, built on the first call, thread-safe since C++11, and
// every caller gets the same TypeModule. kTypes lists the plain types, then their arrays, then the
// runtime's own types.
const TypeModule& BuiltinModule() {
  using namespace Builtin;
// Each expansion ends in a comma, so the space in "& kAny" below is only spelling: after the last
// array entry's comma it is the address of kAny.
#define PYRM_PLAIN_ENTRY(Name, ...) &k##Name,
#define PYRM_PLAIN_ARRAY_ENTRY(Name, ...) &k##Name##Array,
  static Type* const kTypes[] = {
      PYRM_PLAIN_TYPES(PYRM_PLAIN_ENTRY) PYRM_PLAIN_ARRAY_TYPES(PYRM_PLAIN_ARRAY_ENTRY) & kAny,
      &kAnyArray,
      &kDynamicData,
      &kMoRef,
      &kLocalizableMessage,
      &kKeyAnyValue,
      &kDynamicProperty,
      &kMethodFault,
      &kRuntimeFault,
      &kInvalidArgument,
      &kNotSupported,
      &kSecurityError,
      &kNotEnoughLicenses,
      &kMoRefArray,
      &kLocalizableMessageArray,
      &kKeyAnyValueArray,
      &kDynamicPropertyArray,
      &kMethodFaultArray,
      &kPropertyChangeOp,
      &kManagedObject};
#undef PYRM_PLAIN_ARRAY_ENTRY
#undef PYRM_PLAIN_ENTRY
  // The count comes from the array itself, so a type added to kTypes needs no count changed here.
  static const TypeModule kModule{"pyrm", kTypes, sizeof kTypes / sizeof kTypes[0]};
  return kModule;
}

}  // namespace internal
}  // namespace Pyrm
