#include "strob/Optional.h"

#include <new>
#include <stdexcept>

#include "strob/Memory.h"

namespace Strob {

namespace {

// std::string leaves construction from a null pointer undefined (or throws,
// depending on the library): this says so in its own words.
const char* CheckedText(const char* value) {
  if (value == nullptr) {
    throw std::invalid_argument("Strob::Optional<std::string>: set from a null const char*");
  }
  return value;
}

// The block is the runtime's (Strob::Allocate), as the objects holding the
// optional are; the string's own buffer, if any, is the standard library's.
template <class Arg>
std::string* BuildBlock(Arg&& value) {
  void* block = Allocate(sizeof(std::string));
  try {
    return ::new (block) std::string(std::forward<Arg>(value));
  } catch (...) {
    Release(block, sizeof(std::string));
    throw;
  }
}

}  // namespace

std::string* Optional<std::string>::NewBlock(const std::string& value) { return BuildBlock(value); }

std::string* Optional<std::string>::NewBlock(std::string&& value) {
  return BuildBlock(std::move(value));
}

std::string* Optional<std::string>::NewBlock(const char* value) {
  return BuildBlock(CheckedText(value));
}

void Optional<std::string>::Store(const std::string& value) {
  if (value_ != nullptr) {
    *value_ = value;
  } else {
    value_ = NewBlock(value);
  }
}

void Optional<std::string>::Store(std::string&& value) {
  if (value_ != nullptr) {
    *value_ = std::move(value);
  } else {
    value_ = NewBlock(std::move(value));
  }
}

void Optional<std::string>::Store(const char* value) {
  if (value_ != nullptr) {
    *value_ = CheckedText(value);
  } else {
    value_ = NewBlock(value);
  }
}

void Optional<std::string>::DeleteBlock(std::string* block) noexcept {
  block->~basic_string();
  Release(block, sizeof(std::string));
}

}  // namespace Strob
