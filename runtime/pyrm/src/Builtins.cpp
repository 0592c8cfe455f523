// Descriptors of the runtime's own types.
#include "pyrm/Builtins.h"

#include <cstddef>
#include <string>
#include <vector>

#include "Internal.h"
#include "pyrm/Array.h"
#include "pyrm/Fault.h"
#include "pyrm/ManagedObject.h"
#include "pyrm/Messages.h"
#include "pyrm/MoRef.h"
#include "pyrm/PropertyCollector.h"
#include "strob/DateTime.h"

#pragma GCC diagnostic ignored "-Winvalid-offsetof"

namespace Pyrm {
namespace Builtin {

namespace {
template <class A>
Any* Create() {
  return new A();
}
template <class T>
DataObject* CreateData() {
  return new T();
}
}  // namespace

#define PYRM_PRIMITIVE(var, name, native, arr) \
  constinit PrimitiveType var(name, &typeid(native), arr);
#define PYRM_PRIMITIVE_ARRAY(var, name, native)                                                    \
  constinit ArrayType var##Array(name "[]", &typeid(Array<native>), &var, &Create<Array<native>>); \
  PYRM_PRIMITIVE(var, name, native, &var##Array)

PYRM_PRIMITIVE(kBool, "bool", bool, nullptr)
PYRM_PRIMITIVE_ARRAY(kByte, "byte", signed char)
PYRM_PRIMITIVE_ARRAY(kShort, "short", short)
PYRM_PRIMITIVE_ARRAY(kInt, "int", int)
PYRM_PRIMITIVE_ARRAY(kLong, "long", long)
PYRM_PRIMITIVE(kFloat, "float", float, nullptr)
PYRM_PRIMITIVE_ARRAY(kDouble, "double", double)
PYRM_PRIMITIVE_ARRAY(kString, "string", std::string)
PYRM_PRIMITIVE(kDateTime, "dateTime", Strob::System::DateTime, nullptr)
PYRM_PRIMITIVE(kBinary, "binary", std::vector<unsigned char>, nullptr)
PYRM_PRIMITIVE_ARRAY(kTypeName, "TypeName", TypeName)
PYRM_PRIMITIVE_ARRAY(kPropertyPath, "PropertyPath", PropertyPath)
PYRM_PRIMITIVE(kMethodName, "MethodName", MethodName, nullptr)
PYRM_PRIMITIVE_ARRAY(kUri, "Uri", Uri)

constinit ArrayType kAnyArray("anyType[]", &typeid(DataArray<Any>), &kAny, &Create<DataArray<Any>>);
constinit AnyType kAny("anyType", &typeid(Any), &kAnyArray);

namespace {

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
constexpr FieldInfo kMethodFaultFields[] = {
    {"msg", FieldKind::String, false, 0, offsetof(MethodFault, msg), nullptr},
    {"faultCause", FieldKind::Data, false, kFlagOptional, offsetof(MethodFault, faultCause),
     &kMethodFault},
    {"faultMessage", FieldKind::DataArray, false, kFlagArray | kFlagOptional,
     offsetof(MethodFault, faultMessage), &kLocalizableMessageArray},
};
constexpr FieldInfo kInvalidArgumentFields[] = {
    {"invalidProperty", FieldKind::OptionalPropertyPath, false, 0,
     offsetof(Fault::InvalidArgument, invalidProperty), nullptr},
};

}  // namespace

#define PYRM_DATA(var, name, T, arr, base, fields, count, isFault)                    \
  constinit DataObjectType var(name, &typeid(T), arr, base, fields, count, sizeof(T), \
                               &CreateData<T>, isFault);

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
constexpr const char* kChangeOpValues[] = {"add", "remove", "assign", "indirectRemove"};
}  // namespace
constinit EnumType kPropertyChangeOp("pyrm.core.PropertyCollector.Change.Op",
                                     &typeid(Core::PropertyCollector::Change::Op), nullptr,
                                     kChangeOpValues, 4);
constinit ManagedObjectType kManagedObject("pyrm.ManagedObject", &typeid(ManagedObject), nullptr,
                                           nullptr, nullptr, 0, 0);

}  // namespace Builtin

namespace internal {

const TypeModule& BuiltinModule() {
  using namespace Builtin;
  static Type* const kTypes[] = {&kBool,
                                 &kByte,
                                 &kShort,
                                 &kInt,
                                 &kLong,
                                 &kFloat,
                                 &kDouble,
                                 &kString,
                                 &kDateTime,
                                 &kBinary,
                                 &kTypeName,
                                 &kPropertyPath,
                                 &kMethodName,
                                 &kUri,
                                 &kByteArray,
                                 &kShortArray,
                                 &kIntArray,
                                 &kLongArray,
                                 &kDoubleArray,
                                 &kStringArray,
                                 &kTypeNameArray,
                                 &kPropertyPathArray,
                                 &kUriArray,
                                 &kAny,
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
  static const TypeModule kModule{"pyrm", kTypes, sizeof kTypes / sizeof kTypes[0]};
  return kModule;
}

}  // namespace internal
}  // namespace Pyrm
