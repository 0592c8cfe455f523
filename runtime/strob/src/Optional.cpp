#include "strob/Optional.h"

#include <stdexcept>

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

}  // namespace

std::string* Optional<std::string>::NewBlock(const std::string& value) {
  return new std::string(value);
}

std::string* Optional<std::string>::NewBlock(std::string&& value) {
  return new std::string(std::move(value));
}

std::string* Optional<std::string>::NewBlock(const char* value) {
  return new std::string(CheckedText(value));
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

void Optional<std::string>::DeleteBlock(std::string* block) noexcept { delete block; }

}  // namespace Strob
