/*
 * Describes Widget to the type registry with one DataObjectType, a factory that makes empty
 * Widgets, three field entries located by offsetof, and a one-type module that PyrmTypeModule
 * returns. The codec reads and writes Widgets through this descriptor alone. The destructor
 * releases the one reference that part holds.
 */
#include "Widgets.h"

#include <cstddef>
#include <typeinfo>

#include "pyrm/Builtins.h"

#pragma GCC diagnostic ignored \
    "-Winvalid-offsetof"  // offsets of members of a class with a virtual base

namespace Shop {
namespace {

// Declared ahead because the entry for part points back at the descriptor that it belongs to.
extern Pyrm::DataObjectType kWidget;

Pyrm::DataObject* NewWidget() { return new Widget(); }

// part is a Data field whose type is kWidget itself, so widgets can nest to any depth.
const Pyrm::FieldInfo kWidgetFields[] = {
    {"name", Pyrm::FieldKind::String, false, 0, offsetof(Widget, name), nullptr},
    {"count", Pyrm::FieldKind::Int, false, 0, offsetof(Widget, count), nullptr},
    {"part", Pyrm::FieldKind::Data, false, 2, offsetof(Widget, part), &kWidget},
};
Pyrm::DataObjectType kWidget("shop.Widget", &typeid(Widget), nullptr, &Pyrm::Builtin::kDynamicData,
                             kWidgetFields, sizeof kWidgetFields / sizeof kWidgetFields[0],
                             sizeof(Widget), &NewWidget, false);
Pyrm::Type* const kTypes[] = {&kWidget};
const Pyrm::TypeModule kModule{"shop", kTypes, 1};

}  // namespace

// A null part owns nothing. Otherwise part holds exactly one reference, which is dropped here.
Widget::~Widget() {
  if (part != nullptr) part->DecRef();
}
Pyrm::Type* Widget::_GetType() const { return &kWidget; }
Pyrm::DataObjectType* Widget::_GetDataType() const { return &kWidget; }

}  // namespace Shop

// How the type registry finds the library's descriptors.
extern "C" __attribute__((visibility("default"))) const Pyrm::TypeModule* PyrmTypeModule() {
  return &Shop::kModule;
}
