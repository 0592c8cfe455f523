// The root of every managed-object interface class.
#pragma once

#include <string>

#include "pyrm/Export.h"
#include "strob/Object.h"

namespace Pyrm {

class Type;
class MoRef;

class PYRM_API ManagedObject : public virtual Strob::Object {
 public:
  // The interface's runtime type descriptor.
  virtual Type* _GetType() const = 0;
  // The reference by which clients address this object.
  virtual MoRef* _GetMoRef() const = 0;
  // The identifier of this object within its service.
  virtual std::string _GetMoId() const = 0;

 protected:
  ~ManagedObject() = default;
};

}  // namespace Pyrm
