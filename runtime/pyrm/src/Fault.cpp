/*
 * Reference-counted faults and the exceptions that carry them. A MethodFault owns one reference to
 * its cause and holds its message array through ArrayMember; copying clones both deeply. Each
 * exception object holds its own reference to its fault, taken on construction and copy and
 * dropped on destruction, so a thrown fault lives as long as the exception. The runtime faults
 * take the MethodFault behaviour through two macros, InvalidArgument adding its optional property
 * path to size and equality.
 */
#include "pyrm/Fault.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "Internal.h"
#include "pyrm/Array.h"
#include "pyrm/ArrayMember.h"
#include "pyrm/Compare.h"
#include "pyrm/Messages.h"
#include "pyrm/PropertyDiffSet.h"
#include "strob/Stack.h"

namespace Pyrm {

namespace {

// The exception message: the fault's type name as its descriptor gives it.
std::string MessageOf(MethodFault* fault) {
  // A null fault gives an empty message; a fault without a descriptor falls back to the typeid
  // name, not demangled.
  if (fault == nullptr) return std::string();
  Type* type = fault->_GetType();
  return type != nullptr ? std::string(type->GetName()) : std::string(typeid(*fault).name());
}

}  // namespace

// MethodFault ----------------------------------------------------------------

MethodFault::MethodFault(const MethodFault& other) : DynamicData(other), msg(other.msg) {
  Strob::CheckStack();
  // When the constructor throws, ~MethodFault is not run, so the catch releases the cloned cause
  // itself.
  try {
    if (other.faultCause != nullptr) {
      // _Clone's result is cast to MethodFault, and the reference taken below is the one this copy
      // owns.
      faultCause = static_cast<MethodFault*>(other.faultCause->_Clone());
      faultCause->IncRef();
    }
    // The message array is cloned only when Load finds one.
    if (DataArray<LocalizableMessage>* messages = ArrayMember::Load(other.faultMessage)) {
      SetFaultMessage(static_cast<DataArray<LocalizableMessage>*>(messages->_Clone()));
    }
  } catch (...) {
    if (faultCause != nullptr) faultCause->DecRef();
    throw;
  }
}

MethodFault::~MethodFault() {
  ArrayMember::Release(faultMessage);
  if (faultCause != nullptr) faultCause->DecRef();
}

void MethodFault::SetFaultCause(MethodFault* value) {
  // The new reference is taken first and the old one released last, so setting the current cause
  // again keeps it alive.
  if (value != nullptr) value->IncRef();
  MethodFault* old = faultCause;
  faultCause = value;
  if (old != nullptr) old->DecRef();
}

void MethodFault::SetFaultMessage(DataArray<LocalizableMessage>* value) {
  ArrayMember::Install(faultMessage, value);
}

DataArray<LocalizableMessage>* MethodFault::GetFaultMessage() const {
  // Even though const, the getter installs an empty array through GetOrCreate when none is held.
  return ArrayMember::GetOrCreate(faultMessage, [] { return new DataArray<LocalizableMessage>(); });
}

Type* MethodFault::_GetType() const { return GetType<MethodFault>(); }

unsigned long MethodFault::_GetSize(SizeFn fn) const {
  Strob::CheckStack();
  // sizeof(MethodFault) already covers the DynamicData part, so the base's sizeof that
  // DynamicData::_GetSize counted is taken off again.
  unsigned long size =
      fn(sizeof(MethodFault)) + DynamicData::_GetSize(fn) - fn(sizeof(DynamicData));
  size += fn(msg.capacity());
  if (faultCause != nullptr) size += faultCause->_GetSize(fn);
  if (DataArray<LocalizableMessage>* messages = ArrayMember::Load(faultMessage))
    size += messages->_GetSize(fn);
  return size;
}

Any* MethodFault::_Clone() const { return new MethodFault(*this); }

bool MethodFault::_IsEqual(Any* other, bool flag) const {
  Strob::CheckStack();
  // DynamicData::_IsEqual first requires the same dynamic class, which is what makes the
  // static_cast below valid.
  if (!DynamicData::_IsEqual(other, flag)) return false;
  const auto* o = static_cast<const MethodFault*>(other);
  return msg == o->msg && AreEqualAnysInt(faultCause, o->faultCause, kFlagOptional, flag) &&
         AreEqualAnysInt(ArrayMember::Load(faultMessage), ArrayMember::Load(o->faultMessage),
                         internal::kOptionalArray, flag);
}

void MethodFault::_DiffProperties(Any* other, const std::string& prefix,
                                  PropertyDiffSet& diffs) const {
  // Any difference marks the whole fault at prefix; its fields are not diffed one by one.
  if (!_IsEqual(other, false)) diffs.Add(prefix);
}

DataObjectType* MethodFault::_GetDataType() const {
  return internal::CachedDataType<MethodFault>();
}

// Throws by value an Exception that holds its own reference to this fault.
void MethodFault::Throw() { throw Exception(this); }

MethodFault::Exception* MethodFault::CreateException() { return new Exception(this); }

// The message is fixed at construction from the fault's type name.
MethodFault::Exception::Exception(MethodFault* f) : Strob::Exception(MessageOf(f)), fault(f) {
  if (fault != nullptr) fault->IncRef();
}

MethodFault::Exception::Exception(const Exception& other)
    : Strob::Exception(other), fault(other.fault) {
  if (fault != nullptr) fault->IncRef();
}

MethodFault::Exception::~Exception() {
  if (fault != nullptr) fault->DecRef();
}

// Without a fault: the demangled exception class and " (no fault)", or the raw name when
// __cxa_demangle fails. With one: the type name, then ": " and msg when msg is not empty. Either
// way " (at …)" follows when Where() is not empty, e.g. "pyrm.fault.NotSupported: no disk (at
// place)".
std::string MethodFault::Exception::Dump() const {
  std::string text;
  if (fault == nullptr) {
    int status = 0;
    // The unique_ptr releases with std::free the buffer that __cxa_demangle allocates.
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(typeid(*this).name(), nullptr, nullptr, &status), std::free);
    text = status == 0 && name ? name.get() : typeid(*this).name();
    text += " (no fault)";
  } else {
    text = GetMessage();
    if (!fault->msg.empty()) {
      text += ": ";
      text += fault->msg;
    }
  }
  if (!Where().empty()) {
    text += " (at ";
    text += Where();
    text += ')';
  }
  return text;
}

Strob::Throwable* MethodFault::Exception::Clone() const { return new Exception(*this); }
void MethodFault::Exception::Rethrow() const { throw Exception(*this); }

// Runtime faults -------------------------------------------------------------

#define PYRM_DEFINE_FAULT_COMMON(Class, Base)                                               \
  Type* Class::_GetType() const { return GetType<Class>(); }                                \
  Any* Class::_Clone() const { return new Class(*this); }                                   \
  DataObjectType* Class::_GetDataType() const { return internal::CachedDataType<Class>(); } \
  void Class::Throw() { throw Exception(this); }                                            \
  MethodFault::Exception* Class::CreateException() { return new Exception(this); }          \
  Class::Exception::~Exception() = default;                                                 \
  Strob::Throwable* Class::Exception::Clone() const { return new Exception(*this); }        \
  void Class::Exception::Rethrow() const { throw Exception(*this); }

// For a fault with no fields of its own: equality is the base's, and size is the base's with the
// base's sizeof swapped for this class's.
#define PYRM_DEFINE_FIELDLESS_FAULT(Class, Base)                      \
  PYRM_DEFINE_FAULT_COMMON(Class, Base)                               \
  Class::~Class() = default;                                          \
  unsigned long Class::_GetSize(SizeFn fn) const {                    \
    return fn(sizeof(Class)) + Base::_GetSize(fn) - fn(sizeof(Base)); \
  }                                                                   \
  bool Class::_IsEqual(Any* other, bool flag) const { return Base::_IsEqual(other, flag); }

PYRM_DEFINE_FIELDLESS_FAULT(RuntimeFault, MethodFault)

namespace Fault {

PYRM_DEFINE_FIELDLESS_FAULT(NotSupported, RuntimeFault)
PYRM_DEFINE_FIELDLESS_FAULT(SecurityError, RuntimeFault)
PYRM_DEFINE_FIELDLESS_FAULT(NotEnoughLicenses, RuntimeFault)
PYRM_DEFINE_FAULT_COMMON(InvalidArgument, RuntimeFault)

InvalidArgument::InvalidArgument(const Strob::Optional<PropertyPath>& invalidProperty_)
    : invalidProperty(invalidProperty_) {}

InvalidArgument::~InvalidArgument() = default;

unsigned long InvalidArgument::_GetSize(SizeFn fn) const {
  unsigned long size =
      fn(sizeof(InvalidArgument)) + RuntimeFault::_GetSize(fn) - fn(sizeof(RuntimeFault));
  // The path's string capacity is added only when the path is set.
  if (invalidProperty.IsSet()) size += fn(invalidProperty.GetValue().ToString().capacity());
  return size;
}

bool InvalidArgument::_IsEqual(Any* other, bool flag) const {
  if (!RuntimeFault::_IsEqual(other, flag)) return false;
  const auto& b = static_cast<const InvalidArgument*>(other)->invalidProperty;
  // With other's path unset, the result is true when flag is set or this path is unset too; with
  // it set, both must be set and equal byte for byte.
  if (!b.IsSet()) return flag || !invalidProperty.IsSet();
  return invalidProperty.IsSet() && invalidProperty.GetValue().Compare(b.GetValue()) == 0;
}

}  // namespace Fault

#undef PYRM_DEFINE_FIELDLESS_FAULT
#undef PYRM_DEFINE_FAULT_COMMON

}  // namespace Pyrm
