/*
 * Writes each of four value types to a stream as the text its ToString() returns, so they print
 * with `<<` like built-in values.
 */
#include "pyrm/Values.h"

#include <ostream>

namespace Pyrm {

std::ostream& operator<<(std::ostream& out, const TypeName& value) {
  return out << value.ToString();
}
std::ostream& operator<<(std::ostream& out, const MethodName& value) {
  return out << value.ToString();
}
std::ostream& operator<<(std::ostream& out, const Uri& value) { return out << value.ToString(); }
std::ostream& operator<<(std::ostream& out, const PropertyPath& value) {
  return out << value.ToString();
}

}  // namespace Pyrm
