// The codec's events (Kel::Json::EncodeEvents): a sink that spells them as
// compact JSON gets exactly Encode's text, for every class of the catalogue
// filled and for random graphs of every kind of value; refusals are Encode's;
// a sink that throws stops the walk with its exception.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kel/TaskInfo.h"
#include "kel/json/Json.h"
#include "kel/vm/ConfigSpec.h"
#include "kel/vm/device/VirtualDisk.FlatVer2BackingInfo.h"
#include "kel/vm/device/VirtualSCSIController.h"
#include "pyrm/Pyrm.h"
#include "strob/Strob.h"
#include "support/Graph.h"

namespace {

using Pyrm::DataObject;
using Pyrm::DataObjectType;

// Compact JSON from the events, as a reader of the text would spell back
// what it read: strings quoted by the codec's Quote, numbers shortest.
class TextSink : public Kel::Json::EventSink {
 public:
  // Grows with each callback and holds the whole document once the walk ends.
  std::string text;
  // Counts every callback once: values, keys and opening brackets through Item, closing brackets
  // in Close.
  std::size_t events = 0;

  void BeginObject() override { Open('{'); }
  void EndObject() override { Close('}'); }
  void BeginArray() override { Open('['); }
  void EndArray() override { Close(']'); }
  // Item writes the comma before the key, and keyed_ tells the value that follows to write none.
  // For {"a":1,"b":2}, "a" comes first in its object and gets no comma, 1 follows its key, and "b"
  // gets the comma.
  void Key(std::string_view key) override {
    Item();
    text += Kel::Json::Quote(key);
    text += ':';
    keyed_ = true;
  }
  void String(std::string_view value) override {
    Item();
    text += Kel::Json::Quote(value);
  }
  void Integer(std::int64_t value) override {
    Item();
    text += std::to_string(value);
  }
  void Double(double value) override {
    Item();
    // No format is given to to_chars, so it writes the shortest form that reads back as the same
    // double. Even the longest such form, such as -2.2250738585072014e-308 at 24 characters, fits
    // in 32.
    char buffer[32];
    // Only the characters up to the returned ptr are appended. The error code is not checked.
    text.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
  }
  void Bool(bool value) override {
    Item();
    text += value ? "true" : "false";
  }
  void Null() override {
    Item();
    text += "null";
  }

 private:
  // Before a value or a key: the comma after the one before, in arrays and
  // between members (a value after its key has none).
  void Item() {
    ++events;
    // A value right after its key leaves the comma flag alone, because the key has already cleared
    // it.
    if (keyed_) {
      keyed_ = false;
      return;
    }
    // With no container open (the root value) no comma is ever written.
    if (!first_.empty()) {
      if (!first_.back()) text += ',';
      first_.back() = false;
    }
  }
  void Open(char bracket) {
    Item();
    text += bracket;
    // Each new container starts with its first-item flag set, so its first member gets no comma.
    first_.push_back(true);
  }
  void Close(char bracket) {
    // A closing bracket counts as an event but never takes a comma. Its level is popped, so the
    // parent's flag decides the next comma.
    ++events;
    first_.pop_back();
    text += bracket;
  }
  // One flag per open container, innermost last, true until that container has had an item.
  std::vector<bool> first_;
  bool keyed_ = false;
};

// Walks value into a fresh sink and returns its text. Whatever EncodeEvents throws passes on to
// the caller.
std::string Events(const Pyrm::Any* value, const Kel::Json::EncodeOptions& options = {}) {
  TextSink sink;
  Kel::Json::EncodeEvents(sink, value, options);
  return sink.text;
}

// Both graph-building tests call this before making their first builder.
void RegisterEnumArrays() {
  graph::AddEnumArray<Kel::TaskInfo::State>();
  graph::AddEnumArray<Kel::Vm::Device::VirtualSCSIController::Sharing>();
}

TEST(JsonEvents, EveryClassOfTheCatalogueAsItsText) {
  RegisterEnumArrays();
  std::size_t failures = 0;
  std::size_t classes = 0;
  for (DataObjectType* type : graph::DataTypes("kel.")) {
    graph::Builder::Options options;
    options.maxDepth = 2;
    options.derived = true;
    // A fresh builder for each class, so nothing from one class carries over to the next.
    graph::Builder builder(options);
    Strob::Ref<DataObject> root(builder.NewData(*type));
    ASSERT_TRUE(root) << type->GetName();
    ++classes;
    // Encode's text is the reference, and the events must spell it byte for byte.
    const std::string text = Kel::Json::Encode(*root);
    const std::string events = Events(root.Get());
    // Every mismatch is counted, but only the first ten are reported, each cut to 400 characters,
    // so one broken path doesn't flood the log.
    if (events != text && ++failures <= 10) {
      ADD_FAILURE() << type->GetName() << "\n  text:   " << text.substr(0, 400)
                    << "\n  events: " << events.substr(0, 400);
    }
  }
  // Fails if the catalogue comes back nearly empty, which would let the comparison pass on almost
  // nothing.
  EXPECT_GT(classes, 2000u);
  EXPECT_EQ(failures, 0u);
}

// Random graphs: extreme values, NaN and the infinities, null items, boxed
// values of every kind and arrays in anyType fields.
TEST(JsonEvents, RandomGraphsAsTheirText) {
  RegisterEnumArrays();
  const std::vector<DataObjectType*> types = graph::DataTypes("");
  ASSERT_FALSE(types.empty());
  std::size_t failures = 0;
  std::size_t nans = 0;
  // The seeds are fixed, so any reported seed rebuilds the same graph.
  for (unsigned long seed = 1; seed <= 2000; ++seed) {
    graph::SeededSource source(seed);
    graph::Builder::Options options;
    options.maxDepth = 4;
    options.maxObjects = 200;
    graph::Builder builder(&source, options);
    // The same source picks the root type and then fills it, so one seed decides the whole graph.
    DataObjectType* type = types[source.Pick(static_cast<unsigned>(types.size()))];
    Strob::Ref<DataObject> root(builder.NewData(*type));
    // Seeds for which the builder makes no root are passed over.
    if (!root) continue;
    // Counts graphs that held a NaN. The check at the end shows the run really covered one.
    nans += builder.SawNaN() ? 1 : 0;
    std::string text;
    try {
      text = Kel::Json::Encode(*root);
    } catch (const Kel::Json::EncodeError& error) {
      try {
        Events(root.Get());
        if (++failures <= 10) ADD_FAILURE() << "seed " << seed << ": events took what text refused";
      } catch (const Kel::Json::EncodeError& again) {
        EXPECT_STREQ(again.what(), error.what()) << "seed " << seed;
      }
      continue;
    }
    const std::string events = Events(root.Get());
    if (events != text && ++failures <= 10) {
      ADD_FAILURE() << "seed " << seed << "\n  text:   " << text.substr(0, 400)
                    << "\n  events: " << events.substr(0, 400);
    }
  }
  EXPECT_EQ(failures, 0u);
  EXPECT_GT(nans, 0u);
}

TEST(JsonEvents, RootsAndRefusalsAsEncode) {
  EXPECT_EQ(Events(nullptr), "null");
  Strob::Ref<Pyrm::Any> number(new Pyrm::Boxed<float>(0.1f));
  EXPECT_EQ(Events(number.Get()), Kel::Json::Encode(*number));  // {"_type":"float","_value":0.1}

  using Backing = Kel::Vm::Device::VirtualDisk::FlatVer2BackingInfo;
  // Each new link takes the chain so far as its parent, so the last link sits on top of a 20-deep
  // chain. That is beyond a maxDepth of 5.
  Strob::Ref<Backing> chain;
  for (int i = 0; i < 20; ++i) {
    Strob::Ref<Backing> link(new Backing);
    link->SetParent(chain.Get());
    chain = link;
  }
  Strob::Ref<Kel::Vm::ConfigSpec> bad(new Kel::Vm::ConfigSpec);
  // The literal is split so that the hex escape ends at \xff. Otherwise b, being a hex digit,
  // would join the escape.
  bad->name = std::string(
      "a\xff"
      "b");
  Kel::Json::EncodeOptions shallow;
  shallow.maxDepth = 5;
  const struct {
    const char* what;
    const Pyrm::Any* value;
    Kel::Json::EncodeOptions options;
  } refused[] = {{"too deep", chain.Get(), shallow}, {"not UTF-8", bad.Get(), {}}};
  for (const auto& row : refused) {
    std::string text;
    std::string events;
    try {
      // If Encode does not throw, text stays empty, and the EXPECT_FALSE below reports that row.
      Kel::Json::Encode(row.value, row.options);
    } catch (const Kel::Json::EncodeError& error) {
      text = error.what();
    }
    try {
      Events(row.value, row.options);
    } catch (const Kel::Json::EncodeError& error) {
      events = error.what();
    }
    EXPECT_FALSE(text.empty()) << row.what;
    // Events must refuse with exactly Encode's what().
    EXPECT_EQ(events, text) << row.what;
  }
}

// Throws at its `limit`-th event.
class FailingSink : public TextSink {
 public:
  explicit FailingSink(std::size_t limit) : limit_(limit) {}
  // Only these four callbacks count. Count runs before the base call, so the event that throws
  // writes nothing.
  void BeginObject() override { Count(), TextSink::BeginObject(); }
  void Key(std::string_view key) override { Count(), TextSink::Key(key); }
  void String(std::string_view value) override { Count(), TextSink::String(value); }
  void Integer(std::int64_t value) override { Count(), TextSink::Integer(value); }

 private:
  void Count() {
    // The throw fires when the count reaches limit, so a limit of 1 throws at the first counted
    // event.
    if (++seen_ == limit_) throw std::runtime_error("sink full");
  }
  std::size_t limit_;
  std::size_t seen_ = 0;
};

TEST(JsonEvents, ASinkThatThrowsStopsTheWalk) {
  Strob::Ref<Kel::Vm::ConfigSpec> spec(new Kel::Vm::ConfigSpec);
  spec->name = "web-01";
  spec->memoryMB = 4096;
  // Each limit from 1 to 5 must fall inside this spec's walk, and the exception must reach the
  // caller every time.
  for (std::size_t limit = 1; limit <= 5; ++limit) {
    FailingSink sink(limit);
    EXPECT_THROW(Kel::Json::EncodeEvents(sink, spec.Get()), std::runtime_error) << limit;
  }
  // A limit of 100 lies beyond this spec's events, so the walk ends and its text must equal
  // Encode's.
  FailingSink enough(100);
  Kel::Json::EncodeEvents(enough, spec.Get());
  EXPECT_EQ(enough.text, Kel::Json::Encode(*spec));
}

}  // namespace
