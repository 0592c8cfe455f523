// A unit that does not include the JSON codec's header: a Ref printed here
// must still compile and show its object's class and address, whatever the
// other units of the program print for the same Ref type.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "kel/vm/ConfigSpec.h"

namespace printing_test {

std::string PrintedWithoutCodec(const Strob::Ref<Kel::Vm::ConfigSpec>& ref) {
  std::ostringstream out;
  out << ref;
  return out.str();
}

std::string GoogleTestPrintedWithoutCodec(const Strob::Ref<Kel::Vm::ConfigSpec>& ref) {
  return ::testing::PrintToString(ref);
}

}  // namespace printing_test
