#include "strob/Optional.h"

namespace Strob {

std::string* Optional<std::string>::NewBlock(const std::string& value) {
  return new std::string(value);
}

void Optional<std::string>::DeleteBlock(std::string* block) noexcept { delete block; }

}  // namespace Strob
