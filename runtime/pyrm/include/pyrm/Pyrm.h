// The object-model runtime: values, data objects, faults, arrays, type
// descriptors and the comparison of nested values.
#pragma once

#include "pyrm/Any.h"
#include "pyrm/Array.h"
#include "pyrm/Boxed.h"
#include "pyrm/Compare.h"
#include "pyrm/Fault.h"
#include "pyrm/FieldVisit.h"
#include "pyrm/ManagedObject.h"
#include "pyrm/Messages.h"
#include "pyrm/MoRef.h"
#include "pyrm/PropertyCollector.h"
#include "pyrm/PropertyDiffSet.h"
#include "pyrm/Type.h"
#include "pyrm/Values.h"
