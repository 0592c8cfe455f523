// The runtime's own type descriptors, for descriptor tables of libraries
// built on the runtime (bases, field types, array element types).
#pragma once

#include "pyrm/Export.h"
#include "pyrm/Type.h"

namespace Pyrm {
namespace Builtin {

extern PYRM_API PrimitiveType kBool, kByte, kShort, kInt, kLong, kFloat, kDouble, kString,
    kDateTime, kBinary, kTypeName, kPropertyPath, kMethodName, kUri;
extern PYRM_API ArrayType kIntArray, kLongArray, kShortArray, kByteArray, kDoubleArray,
    kStringArray, kTypeNameArray, kPropertyPathArray, kUriArray;
extern PYRM_API AnyType kAny;
extern PYRM_API ArrayType kAnyArray;
extern PYRM_API DataObjectType kDynamicData, kMoRef, kLocalizableMessage, kKeyAnyValue,
    kDynamicProperty, kMethodFault, kRuntimeFault, kInvalidArgument, kNotSupported, kSecurityError,
    kNotEnoughLicenses;
extern PYRM_API ArrayType kMoRefArray, kLocalizableMessageArray, kKeyAnyValueArray,
    kDynamicPropertyArray, kMethodFaultArray;
extern PYRM_API EnumType kPropertyChangeOp;
extern PYRM_API ManagedObjectType kManagedObject;

}  // namespace Builtin
}  // namespace Pyrm
