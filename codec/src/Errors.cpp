// The codec's exceptions: DecodeError, and the copies of EncodeError
// (whose constructor is beside the encoder).
#include <cstddef>
#include <string>
#include <utility>

#include "kel/json/Json.h"

namespace Kel {
namespace Json {

namespace {

// "line:column: message (at .path)"; the path part is left out at the root.
std::string DecodeWhat(const std::string& message, const std::string& path, std::size_t line,
                       std::size_t column) {
  std::string what = std::to_string(line);
  what += ':';
  what += std::to_string(column);
  what += ": ";
  what += message;
  if (!path.empty()) {
    what += " (at ";
    what += path;
    what += ')';
  }
  return what;
}

}  // namespace

DecodeError::DecodeError(std::string message, std::string path, std::size_t line,
                         std::size_t column)
    : Strob::Exception(DecodeWhat(message, path, line, column)),
      message_(std::move(message)),
      path_(std::move(path)),
      line_(line),
      column_(column) {}
DecodeError::~DecodeError() = default;
Strob::Throwable* DecodeError::Clone() const { return new DecodeError(*this); }
void DecodeError::Rethrow() const { throw DecodeError(*this); }

EncodeError::~EncodeError() = default;
Strob::Throwable* EncodeError::Clone() const { return new EncodeError(*this); }
void EncodeError::Rethrow() const { throw EncodeError(*this); }

}  // namespace Json
}  // namespace Kel
