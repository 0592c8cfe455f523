// A schema library of a program's own, written against the runtimes alone:
// one class, shop.Widget, with its descriptor offered to the type registry
// by the library's PyrmTypeModule. The JSON codec reads and writes it as it
// does the catalogue's classes.
#pragma once

#include <string>

#include "pyrm/Any.h"
#include "pyrm/Type.h"

namespace Shop {

class Widget final : public Pyrm::DynamicData {
 public:
  Widget() = default;
  Widget(const Widget&) = delete;
  ~Widget() override;
  Pyrm::Type* _GetType() const override;
  Pyrm::DataObjectType* _GetDataType() const override;

  std::string name;
  int count = 0;
  Widget* part = nullptr;  // held: one reference
};

}  // namespace Shop
