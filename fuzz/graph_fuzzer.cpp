// A libFuzzer target over the object model. The input chooses a registered
// class and, field by field, what to store: nothing, a value, an extreme
// value (NaN, empty and long strings), null or empty arrays, null items,
// registered subtypes in base-typed fields, and objects shared by two
// fields. The graph is built through the type registry alone, and then:
//
// - a clone equals its source (unless a NaN is in it) and shares no object
//   with it; it shows no differences; it charges the same size;
// - one mutation of a clone is seen by equality and reported as exactly the
//   mutated field's path (or the path of the fault it lies in);
// - a copy with its optional fields cleared matches as a partial template,
//   and not strictly when one of them held something;
// - a copy rebuilt field by field through the generic field access (the
//   field visitor and the checked accessors, as a decoder would) equals the
//   graph (unless a NaN is in it) and shares no object with it;
// - releasing the graphs releases every object (counted through the
//   lifetime observer; the leak sanitizer sees the rest).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pyrm/Pyrm.h"
#include "strob/Strob.h"
#include "support/FieldValues.h"
#include "support/Graph.h"

#if defined(KEL_FUZZ_CATALOGUE_ENUMS)
#include "kel/TaskInfo.h"
#include "kel/vm/device/VirtualSCSIController.h"
#endif

namespace {

using Pyrm::Any;
using Pyrm::DataObject;
using Pyrm::DataObjectType;
using Pyrm::FieldInfo;

// Decisions read from the input; 0 once it is used up.
class InputSource final : public graph::Source {
 public:
  InputSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  unsigned Pick(unsigned n) override {
    if (n <= 1) return 0;
    unsigned value = 0;
    const int bytes = n <= 0x100 ? 1 : n <= 0x10000 ? 2 : 4;
    for (int i = 0; i < bytes; ++i) value = value << 8 | Next();
    return value % n;
  }

 private:
  unsigned Next() { return pos_ < size_ ? data_[pos_++] : 0; }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

[[noreturn]] void Fail(const char* what, const DataObject* root, const std::string& detail) {
  std::fprintf(stderr, "invariant broken: %s (%s) %s\n", what, root->_GetType()->GetName(),
               detail.c_str());
  std::abort();
}

std::string Joined(const std::vector<std::string>& paths) {
  std::string text = "[";
  for (const std::string& p : paths) text += "'" + p + "' ";
  return text + "]";
}

const std::vector<DataObjectType*>& Types() {
  static const std::vector<DataObjectType*> types = [] {
#if defined(KEL_FUZZ_CATALOGUE_ENUMS)
    graph::AddEnumArray<Kel::TaskInfo::State>();
    graph::AddEnumArray<Kel::Vm::Device::VirtualSCSIController::Sharing>();
#endif
    return graph::DataTypes("");
  }();
  return types;
}

void CheckClone(DataObject* root, bool nan) {
  Strob::Ref<Any> clone(root->_Clone());
  const Any& copy = *clone;
  if (typeid(copy) != typeid(*root)) Fail("clone of another class", root, "");
  if (!graph::SharesNothing(root, clone.Get())) Fail("clone shares an object", root, "");
  if (clone->_GetSize(graph::Identity) != root->_GetSize(graph::Identity)) {
    Fail("clone charges another size", root,
         std::to_string(clone->_GetSize(graph::Identity)) + " vs " +
             std::to_string(root->_GetSize(graph::Identity)));
  }
  if (nan) return;
  if (!root->_IsEqual(clone.Get(), false) || !clone->_IsEqual(root, false)) {
    Fail("clone unequal", root, "");
  }
  if (!root->_IsEqual(clone.Get(), true)) Fail("clone unequal as a template", root, "");
  const std::vector<std::string> diffs = graph::Diff(root, clone.Get(), "");
  if (!diffs.empty()) Fail("clone shows differences", root, Joined(diffs));
}

void CheckMutation(DataObject* root, bool nan, graph::Source& source) {
  if (nan) return;
  Strob::Ref<Any> clone(root->_Clone());
  // A data object of the clone, and one of its fields.
  std::vector<graph::Place> places;
  for (graph::Place& place : graph::Places(clone.Get())) {
    auto* data = dynamic_cast<DataObject*>(place.value);
    if (data != nullptr && data->_GetDataType() != nullptr &&
        data->_GetDataType()->GetAllFieldCount() > 0) {
      places.push_back(std::move(place));
    }
  }
  if (places.empty()) return;
  const graph::Place& place = places[source.Pick(static_cast<unsigned>(places.size()))];
  auto* object = static_cast<DataObject*>(place.value);
  const DataObjectType* type = object->_GetDataType();
  const FieldInfo& f =
      type->GetAllField(source.Pick(static_cast<unsigned>(type->GetAllFieldCount())));
  if (!graph::Mutate(object, f)) return;
  const std::string where = place.path + "." + f.name;
  if (root->_IsEqual(clone.Get(), false) || clone->_IsEqual(root, false)) {
    Fail("mutation not seen by equality", root, where);
  }
  const std::string expected = place.inFault ? place.faultPath : where;
  const std::vector<std::string> forward = graph::Diff(root, clone.Get(), "");
  const std::vector<std::string> backward = graph::Diff(clone.Get(), root, "");
  if (forward != std::vector<std::string>{expected} ||
      backward != std::vector<std::string>{expected}) {
    Fail("mutation reported elsewhere", root,
         "mutated " + where + ", expected '" + expected + "', got " + Joined(forward) + " and " +
             Joined(backward));
  }
}

void CheckTemplate(DataObject* root, bool nan) {
  if (nan) return;
  Strob::Ref<DataObject> templ(static_cast<DataObject*>(root->_Clone()));
  const DataObjectType* type = root->_GetDataType();
  bool held = false;
  for (std::size_t i = 0; i < type->GetAllFieldCount(); ++i) {
    const FieldInfo& f = type->GetAllField(i);
    if (!graph::IsOptional(f)) continue;
    held = held || graph::HoldsOptional(root, f);
    graph::ClearOptional(templ.Get(), f);
  }
  if (!root->_IsEqual(templ.Get(), true)) Fail("a partial template does not match", root, "");
  if (held && root->_IsEqual(templ.Get(), false)) {
    Fail("a partial template matches strictly", root, "");
  }
}

void CheckFieldCopy(DataObject* root, bool nan) {
  Strob::Ref<Any> copy = graph::CopyThroughFields(root);
  if (!copy) Fail("no copy through the fields", root, "");
  if (!graph::SharesNothing(root, copy.Get())) Fail("field copy shares an object", root, "");
  if (nan) return;
  if (!root->_IsEqual(copy.Get(), false) || !copy->_IsEqual(root, false)) {
    Fail("field copy unequal", root, Joined(graph::Diff(root, copy.Get(), "")));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<DataObjectType*>& types = Types();
  if (types.empty()) std::abort();
  InputSource source(data, size);
  graph::LiveObjects live;
  {
    DataObjectType* type = types[source.Pick(static_cast<unsigned>(types.size()))];
    graph::Builder::Options options;
    options.maxDepth = 4;
    options.maxObjects = 200;
    graph::Builder builder(&source, options);
    Strob::Ref<DataObject> root(builder.NewData(*type));
    if (!root) return 0;
    CheckClone(root.Get(), builder.SawNaN());
    CheckMutation(root.Get(), builder.SawNaN(), source);
    CheckTemplate(root.Get(), builder.SawNaN());
    CheckFieldCopy(root.Get(), builder.SawNaN());
  }
  if (live.Live() != 0) {
    std::fprintf(stderr, "invariant broken: %ld objects outlive their graph\n", live.Live());
    std::abort();
  }
  return 0;
}
