// What every generated class header needs: the object-model roots, the
// array templates, optionals, date-times and the export macro.
#pragma once

#include <string>
#include <vector>

#include "pyrm/Any.h"
#include "pyrm/Array.h"
#include "pyrm/Values.h"
#include "strob/DateTime.h"
#include "strob/Optional.h"

#define KEL_API __attribute__((visibility("default")))

namespace Pyrm {
class LocalizableMessage;
class KeyAnyValue;
class DynamicProperty;
class MethodFault;
class MoRef;
class PropertyDiffSet;
}  // namespace Pyrm
