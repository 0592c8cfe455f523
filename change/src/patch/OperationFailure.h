// How the parts of the patch applier report what is wrong: a Failure is
// about the operation being applied (the applier adds the operation to
// the message and undoes the changes made so far); a document error is a
// PatchError thrown before anything changes.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "kel/change/Patch.h"

namespace Kel {
namespace Change {
namespace detail {

struct Failure {
  std::string message;
  bool atFrom;  // about the operation's "from" rather than its "path"
};

[[noreturn]] inline void Fail(std::string message) { throw Failure{std::move(message), false}; }

// Throws PatchError about the document (or about operation `index` of it).
[[noreturn]] inline void DocumentError(std::string message,
                                       std::size_t index = PatchError::kDocument) {
  throw PatchError(std::move(message), index, std::string(), std::string());
}

}  // namespace detail
}  // namespace Change
}  // namespace Kel
