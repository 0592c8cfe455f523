// Fault bases. A fault is a data object that can also be raised as a native
// exception: every fault class X has a nested X::Exception deriving from its
// base fault's exception class, and two virtual operations, Throw() and
// CreateException(). An exception holds one reference on its fault (never a
// copy); a null fault is allowed and then nothing is taken or released.
#pragma once

#include <string>

#include "pyrm/Any.h"
#include "pyrm/Export.h"
#include "pyrm/Values.h"
#include "strob/Exception.h"
#include "strob/Optional.h"

namespace Pyrm {

template <class T>
class DataArray;
class LocalizableMessage;

class PYRM_API MethodFault : public DynamicData {
 public:
  class Exception;

  MethodFault() = default;
  MethodFault(const MethodFault& other);
  ~MethodFault() override;

  void SetFaultCause(MethodFault* value);
  void SetFaultMessage(DataArray<LocalizableMessage>* value);
  DataArray<LocalizableMessage>* GetFaultMessage() const;

  Type* _GetType() const override;
  unsigned long _GetSize(SizeFn fn) const override;
  Any* _Clone() const override;
  bool _IsEqual(Any* other, bool flag) const override;
  // A fault's differences are reported as a whole: `prefix` once when the
  // two faults are not strictly equal.
  void _DiffProperties(Any* other, const std::string& prefix,
                       PropertyDiffSet& diffs) const override;
  DataObjectType* _GetDataType() const override;

  // Raises this fault as its own exception class; never returns.
  [[noreturn]] virtual void Throw();
  // A new, not yet thrown exception of this fault's own class; the caller
  // owns it.
  virtual MethodFault::Exception* CreateException();

  std::string msg;
  MethodFault* faultCause = nullptr;
  mutable DataArray<LocalizableMessage>* faultMessage = nullptr;
};

class PYRM_API MethodFault::Exception : public Strob::Exception {
 public:
  // Takes one reference on `fault`; the message is the fault's type name.
  explicit Exception(MethodFault* fault);
  Exception(const Exception& other);
  ~Exception() override;

  Strob::Throwable* Clone() const override;
  [[noreturn]] void Rethrow() const override;
  // The fault's type name and, when set, its `msg`:
  // "kel.fault.FileNotFound: the disk is gone" (then " (at " Where() ")"
  // when the raiser said where). Without a fault, the exception's class.
  // what() stays the type name alone; the codec's Kel::ToString adds the
  // fault's fields.
  std::string Dump() const override;

  // The fault raised (null if the exception was made with none); the
  // exception keeps its reference. Every fault's exception class X::Exception
  // has its own GetFault() returning X*, so a handler reads the fault's
  // fields without a cast.
  MethodFault* GetFault() const noexcept { return fault; }

 protected:
  MethodFault* fault;
};

class PYRM_API RuntimeFault : public MethodFault {
 public:
  class Exception;
  RuntimeFault() = default;
  RuntimeFault(const RuntimeFault& other) = default;
  ~RuntimeFault() override;

  Type* _GetType() const override;
  unsigned long _GetSize(SizeFn fn) const override;
  Any* _Clone() const override;
  bool _IsEqual(Any* other, bool flag) const override;
  DataObjectType* _GetDataType() const override;
  [[noreturn]] void Throw() override;
  MethodFault::Exception* CreateException() override;
};

class PYRM_API RuntimeFault::Exception : public MethodFault::Exception {
 public:
  explicit Exception(RuntimeFault* f) : MethodFault::Exception(f) {}
  Exception(const Exception& other) = default;
  ~Exception() override;
  Strob::Throwable* Clone() const override;
  [[noreturn]] void Rethrow() const override;
  RuntimeFault* GetFault() const noexcept { return static_cast<RuntimeFault*>(fault); }
};

namespace Fault {

// Runtime faults that generated faults derive from. InvalidArgument names
// the offending property; the others carry no data of their own.
#define PYRM_RUNTIME_FAULT_BODY(Name)                  \
 public:                                               \
  class Exception;                                     \
  Name() = default;                                    \
  Name(const Name& other) = default;                   \
  ~Name() override;                                    \
  Type* _GetType() const override;                     \
  unsigned long _GetSize(SizeFn fn) const override;    \
  Any* _Clone() const override;                        \
  bool _IsEqual(Any* other, bool flag) const override; \
  DataObjectType* _GetDataType() const override;       \
  [[noreturn]] void Throw() override;                  \
  MethodFault::Exception* CreateException() override;

#define PYRM_RUNTIME_FAULT_EXCEPTION(Name)                                \
  class PYRM_API Name::Exception : public RuntimeFault::Exception {       \
   public:                                                                \
    explicit Exception(Name* f) : RuntimeFault::Exception(f) {}           \
    Exception(const Exception& other) = default;                          \
    ~Exception() override;                                                \
    Strob::Throwable* Clone() const override;                             \
    [[noreturn]] void Rethrow() const override;                           \
    Name* GetFault() const noexcept { return static_cast<Name*>(fault); } \
  };

class PYRM_API InvalidArgument : public RuntimeFault {
  PYRM_RUNTIME_FAULT_BODY(InvalidArgument)
  explicit InvalidArgument(const Strob::Optional<PropertyPath>& invalidProperty);

  Strob::Optional<PropertyPath> invalidProperty;
};
PYRM_RUNTIME_FAULT_EXCEPTION(InvalidArgument)

class PYRM_API NotSupported : public RuntimeFault {
  PYRM_RUNTIME_FAULT_BODY(NotSupported)
};
PYRM_RUNTIME_FAULT_EXCEPTION(NotSupported)

class PYRM_API SecurityError : public RuntimeFault {
  PYRM_RUNTIME_FAULT_BODY(SecurityError)
};
PYRM_RUNTIME_FAULT_EXCEPTION(SecurityError)

class PYRM_API NotEnoughLicenses : public RuntimeFault {
  PYRM_RUNTIME_FAULT_BODY(NotEnoughLicenses)
};
PYRM_RUNTIME_FAULT_EXCEPTION(NotEnoughLicenses)

#undef PYRM_RUNTIME_FAULT_BODY
#undef PYRM_RUNTIME_FAULT_EXCEPTION

}  // namespace Fault
}  // namespace Pyrm
