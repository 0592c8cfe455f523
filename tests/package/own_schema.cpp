// A consumer that links the JSON codec alone (Kel::json, or pkg-config's
// kel-json) with a schema library of its own (widgets/): the codec reads,
// writes and prints its classes through the type registry, and the
// catalogue (libquonImpl) is neither linked nor loaded.
#include <kel/json/Json.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "widgets/Widgets.h"

int main() {
  const std::string text =
      R"({"_type":"shop.Widget","name":"gear","count":3,"part":{"name":"tooth","count":12}})";
  Strob::Ref<Shop::Widget> gear = Kel::Json::DecodeAs<Shop::Widget>(text);
  std::ostringstream printed;
  printed << gear;  // a Ref prints its object as the codec's text
  std::cout << printed.str() << '\n';
  const bool ok = gear->name == "gear" && gear->count == 3 && gear->part != nullptr &&
                  gear->part->name == "tooth" && Kel::Json::Encode(*gear) == text &&
                  printed.str() == Kel::ToString(*gear) &&
                  Pyrm::TypeRegistry::Find("kel.vm.ConfigSpec") == nullptr;
  if (!ok) std::fprintf(stderr, "unexpected widget, text or registry\n");
  return ok ? 0 : 1;
}
