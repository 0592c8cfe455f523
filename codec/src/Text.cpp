// The text form for people: indented JSON that is never refused.
#include <ostream>
#include <string>

#include "EncodeImpl.h"
#include "kel/json/Json.h"

namespace Kel {

std::string ToString(const Pyrm::Any* value) {
  Json::EncodeOptions options;
  options.indent = true;
  std::string out;
  try {
    Json::detail::AppendJson(out, value, options, true);
  } catch (const Strob::Exception& e) {
    // Only a thread stack too small for the nesting gets here: show what
    // was written and why it stops.
    out += "\n<";
    out += e.what();
    out += '>';
  }
  return out;
}

}  // namespace Kel

namespace Pyrm {

std::ostream& operator<<(std::ostream& out, const Any& value) {
  return out << Kel::ToString(&value);
}

}  // namespace Pyrm
