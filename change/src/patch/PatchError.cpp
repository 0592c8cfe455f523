// PatchError: the message of a patch that cannot be applied.
#include <cstddef>
#include <string>
#include <utility>

#include "kel/change/Patch.h"
#include "kel/json/Json.h"

namespace Kel {
namespace Change {

namespace {

std::string PatchWhat(const std::string& message, std::size_t operation, const std::string& op,
                      const std::string& path) {
  if (operation == PatchError::kDocument) return "patch: " + message;
  std::string what = "operation " + std::to_string(operation);
  if (!op.empty()) {
    what += " (";
    what += op;
    what += ' ';
    what += path.empty() ? std::string("\"\"") : path;
    what += ')';
  }
  what += ": ";
  what += message;
  return what;
}

}  // namespace

// what() names the patch's keys and values with their control characters
// escaped (Json::ShownText), as the decoder's does; the parts keep them.
PatchError::PatchError(std::string message, std::size_t operation, std::string op, std::string path,
                       std::size_t line, std::size_t column)
    : Strob::Exception(PatchWhat(Json::ShownText(message), operation, Json::ShownText(op),
                                 Json::ShownText(path))),
      message_(std::move(message)),
      operation_(operation),
      op_(std::move(op)),
      path_(std::move(path)),
      line_(line),
      column_(column) {}

}  // namespace Change
}  // namespace Kel
