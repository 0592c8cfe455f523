// Trees read by the decoder's rules (Kel::Json::DecodeTree): the tree of a
// value's events reads back to the value for random graphs of every kind of
// value; a bad tree gives the errors and warnings Decode gives for its text;
// what JSON has no value for stops the decode at its path; what the tree
// throws passes on.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kel/TaskInfo.h"
#include "kel/json/Json.h"
#include "kel/vm/ConfigSpec.h"
#include "kel/vm/device/VirtualSCSIController.h"
#include "pyrm/Pyrm.h"
#include "strob/Strob.h"
#include "support/Graph.h"

namespace {

using Kel::Json::Tree;
using Pyrm::DataObject;
using Pyrm::DataObjectType;

// A node of a test tree: JSON's values, and one that is none (Other).
struct Value {
  // A Value made without a kind is JSON null; Make sets the kind for every other node.
  Tree::Kind kind = Tree::Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  double number = 0;
  std::string text;  // a string, or an integer beyond 64 bits
  // When set, TextOf writes text in place of integer and Integer reports that the number does not
  // fit, so the decoder sees the digits only through NumberText.
  bool bigInteger = false;
  // Members stay in insertion order, duplicates included: TextOf writes them and NextMember yields
  // them in that same order, so the tree and its text agree.
  std::vector<std::pair<std::string, std::unique_ptr<Value>>> members;
  std::vector<std::unique_ptr<Value>> items;
};
using Owned = std::unique_ptr<Value>;

Owned Make(Tree::Kind kind) {
  auto value = std::make_unique<Value>();
  value->kind = kind;
  return value;
}
Owned Str(std::string text) {
  Owned value = Make(Tree::Kind::String);
  value->text = std::move(text);
  return value;
}
Owned Int(std::int64_t integer) {
  Owned value = Make(Tree::Kind::Integer);
  value->integer = integer;
  return value;
}
Owned Num(double number) {
  Owned value = Make(Tree::Kind::Number);
  value->number = number;
  return value;
}
// The fold appends each pair, usually built by M, in argument order.
template <class... Members>
Owned Obj(Members&&... members) {
  Owned value = Make(Tree::Kind::Object);
  (value->members.emplace_back(std::forward<Members>(members)), ...);
  return value;
}
template <class... Items>
Owned Arr(Items&&... items) {
  Owned value = Make(Tree::Kind::Array);
  (value->items.push_back(std::forward<Items>(items)), ...);
  return value;
}
std::pair<std::string, Owned> M(std::string key, Owned value) {
  return {std::move(key), std::move(value)};
}

// The JSON text of a tree, for Decode.
std::string TextOf(const Value& value) {
  // Other has no JSON form and falls through to "?", so its text is never valid JSON.
  switch (value.kind) {
    case Tree::Kind::Null:
      return "null";
    case Tree::Kind::Boolean:
      return value.boolean ? "true" : "false";
    case Tree::Kind::Integer:
      return value.bigInteger ? value.text : std::to_string(value.integer);
    case Tree::Kind::Number: {
      char buffer[32];
      // to_chars gives the shortest text that reads back to the same double, and 32 bytes hold the
      // longest such text.
      return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value.number).ptr);
    }
    case Tree::Kind::String:
      return Kel::Json::Quote(value.text);
    case Tree::Kind::Object: {
      std::string text = "{";
      for (const auto& [key, member] : value.members) {
        // A comma goes before each member but the first: after "{" alone the size is 1, and after
        // the first member it is more.
        if (text.size() > 1) text += ',';
        text += Kel::Json::Quote(key) + ":" + TextOf(*member);
      }
      return text + "}";
    }
    case Tree::Kind::Array: {
      std::string text = "[";
      for (const Owned& item : value.items) {
        if (text.size() > 1) text += ',';
        text += TextOf(*item);
      }
      return text + "]";
    }
    case Tree::Kind::Other:
      break;
  }
  return "?";
}

// A Tree over Value nodes, where each Node is a pointer to a Value; the caller owns each cursor,
// and each Next call moves it on by one.
class ValueTree : public Tree {
 public:
  Kind KindOf(Node node) override { return Of(node).kind; }
  bool Boolean(Node node) override { return Of(node).boolean; }
  // Returns false for a big integer, which leaves *value at the integer field, 0 unless it was
  // set.
  bool Integer(Node node, std::int64_t* value) override {
    *value = Of(node).integer;
    return !Of(node).bigInteger;
  }
  double Number(Node node) override { return Of(node).number; }
  // Goes through TextOf, so a big integer gives its full digits.
  std::string NumberText(Node node) override { return TextOf(Of(node)); }
  std::string_view String(Node node) override { return Of(node).text; }
  bool NextMember(Node object, std::size_t* cursor, std::string_view* key, Node* value) override {
    const Value& o = Of(object);
    // At the end it returns false and leaves key and value untouched.
    if (*cursor >= o.members.size()) return false;
    *key = o.members[*cursor].first;
    *value = o.members[*cursor].second.get();
    ++*cursor;
    return true;
  }
  bool NextItem(Node array, std::size_t* cursor, Node* item) override {
    const Value& a = Of(array);
    if (*cursor >= a.items.size()) return false;
    *item = a.items[(*cursor)++].get();
    return true;
  }
  // Every node gets the same description.
  std::string Describe(Node) override { return "a thing"; }

 private:
  // The node must point at a Value; nothing checks this.
  static const Value& Of(Node node) { return *static_cast<const Value*>(node); }
};

// Builds the tree of a value from its events.
class TreeSink : public Kel::Json::EventSink {
 public:
  // Owns the whole tree; open_ and key_ point into it or feed it.
  Owned root;
  void BeginObject() override { Open(Make(Tree::Kind::Object)); }
  void EndObject() override { open_.pop_back(); }
  void BeginArray() override { Open(Make(Tree::Kind::Array)); }
  void EndArray() override { open_.pop_back(); }
  void Key(std::string_view key) override { key_ = std::string(key); }
  void String(std::string_view text) override { Add(Str(std::string(text))); }
  void Integer(std::int64_t value) override { Add(Int(value)); }
  void Double(double value) override { Add(Num(value)); }
  void Bool(bool value) override {
    Owned v = Make(Tree::Kind::Boolean);
    v->boolean = value;
    Add(std::move(v));
  }
  void Null() override { Add(Make(Tree::Kind::Null)); }

 private:
  // The first value, with no container open, becomes the root; inside an array it is appended;
  // inside an object it takes the last key given. The raw pointer stays valid because each Value
  // lives on the heap and never moves when a vector grows.
  Value* Add(Owned value) {
    Value* raw = value.get();
    if (open_.empty()) {
      root = std::move(value);
    } else if (open_.back()->kind == Tree::Kind::Array) {
      open_.back()->items.push_back(std::move(value));
    } else {
      // key_ is moved out here, so the sink relies on a Key event before each member.
      open_.back()->members.emplace_back(std::move(key_), std::move(value));
    }
    return raw;
  }
  // A container is added to its parent first and then opened, so the values that follow go inside
  // it until the matching End pops it.
  void Open(Owned value) { open_.push_back(Add(std::move(value))); }
  std::vector<Value*> open_;
  std::string key_;
};

// Graphs whose encoding throws are skipped. The rest are compared by their text, because a NaN is
// unequal to itself.
TEST(JsonTree, RandomGraphsReadBack) {
  graph::AddEnumArray<Kel::TaskInfo::State>();
  graph::AddEnumArray<Kel::Vm::Device::VirtualSCSIController::Sharing>();
  const std::vector<DataObjectType*> types = graph::DataTypes("");
  ASSERT_FALSE(types.empty());
  std::size_t failures = 0;
  std::size_t read = 0;
  for (unsigned long seed = 1; seed <= 1500; ++seed) {
    graph::SeededSource source(seed);
    graph::Builder::Options options;
    options.maxDepth = 4;
    options.maxObjects = 200;
    graph::Builder builder(&source, options);
    DataObjectType* type = types[source.Pick(static_cast<unsigned>(types.size()))];
    Strob::Ref<DataObject> root(builder.NewData(*type));
    if (!root) continue;
    std::string text;
    TreeSink sink;
    try {
      text = Kel::Json::Encode(*root);
      // The events come from the same root as the text, so the tree and the text describe one
      // value.
      Kel::Json::EncodeEvents(sink, root.Get());
    } catch (const Kel::Json::EncodeError&) {
      continue;
    }
    ValueTree tree;
    // By its text: a NaN is unequal to itself.
    const std::string again = Kel::Json::Encode(Kel::Json::DecodeTree(tree, sink.root.get()).Get());
    ++read;
    if (again != text && ++failures <= 10) {
      ADD_FAILURE() << "seed " << seed << "\n  text: " << text.substr(0, 400)
                    << "\n  tree: " << again.substr(0, 400);
    }
  }
  EXPECT_GT(read, 1000u);
  EXPECT_EQ(failures, 0u);
}

// Each entry reads "path: message", so both decodes are compared as plain strings.
struct Outcome {
  std::vector<std::string> errors;  // path: message
  std::vector<std::string> warnings;
};
// Runs read with a fresh warnings vector and collects every error a DecodeError carries. Warnings
// are kept even when it throws, and other exceptions pass on.
template <class Read>
Outcome OutcomeOf(Read read) {
  Outcome outcome;
  std::vector<Kel::Json::Warning> warnings;
  try {
    read(warnings);
  } catch (const Kel::Json::DecodeError& error) {
    for (const auto& e : error.Errors()) outcome.errors.push_back(e.path + ": " + e.message);
  }
  for (const auto& w : warnings) outcome.warnings.push_back(w.path + ": " + w.message);
  return outcome;
}

TEST(JsonTree, ErrorsAndWarningsAsTheText) {
  const auto spec = [](auto&&... members) {
    return Obj(M("_type", Str("kel.vm.ConfigSpec")), std::forward<decltype(members)>(members)...);
  };
  // One more than the largest unsigned 64-bit value, so it fits no integer field.
  Owned big = Make(Tree::Kind::Integer);
  big->bigInteger = true;
  big->text = "18446744073709551616";
  std::vector<Owned> cases;
  // Each case has something the decoder must reject or warn about: unknown keys, values of the
  // wrong kind, a number out of range, a bad array item, null where a value is wanted, a
  // misspelled type named after a member, and a float beyond its range.
  cases.push_back(spec(M("colour", Int(1))));
  cases.push_back(spec(M("memoryMB", Str("x")), M("numCPUs", Num(1.5)), M("name", Int(2))));
  cases.push_back(spec(M("memoryMB", std::move(big))));
  cases.push_back(spec(M("deviceChange", Arr(Obj(M("operation", Str("ad"))), Int(3)))));
  cases.push_back(
      Obj(M("_type", Str("kel.vm.device.VirtualDisk")), M("key", Make(Tree::Kind::Null))));
  cases.push_back(Obj(M("name", Str("x")), M("_type", Str("kel.vm.ConfigSpek"))));
  cases.push_back(Obj(M("_type", Str("float")), M("_value", Num(1e39))));
  for (const Owned& c : cases) {
    // Each case runs under three option sets, the defaults and two aggregate-initialised ones, so
    // a difference between the two paths under any of them shows.
    for (const Kel::Json::DecodeOptions& options :
         {Kel::Json::DecodeOptions{}, Kel::Json::DecodeOptions{false},
          Kel::Json::DecodeOptions{true, 0}}) {
      const std::string text = TextOf(*c);
      ValueTree tree;
      const Outcome fromTree =
          OutcomeOf([&](auto& w) { Kel::Json::DecodeTree(tree, c.get(), options, &w); });
      const Outcome fromText = OutcomeOf([&](auto& w) { Kel::Json::Decode(text, options, &w); });
      EXPECT_EQ(fromTree.errors, fromText.errors) << text;
      EXPECT_EQ(fromTree.warnings, fromText.warnings) << text;
      // Without this check, two empty outcomes would compare equal and the case would pass without
      // testing anything.
      EXPECT_FALSE(fromTree.errors.empty() && fromTree.warnings.empty()) << text;
    }
  }
}

TEST(JsonTree, WhatJsonHasNoValueForStopsTheDecode) {
  const auto at = [](Owned value) {
    return Obj(M("_type", Str("kel.vm.ConfigSpec")), M("name", std::move(value)));
  };
  std::vector<Owned> cases;
  cases.push_back(at(Make(Tree::Kind::Other)));
  cases.push_back(Obj(M("_type", Str("double")), M("_value", Num(std::nan("")))));
  cases.push_back(
      Obj(M("_type", Str("double")), M("_value", Num(-std::numeric_limits<double>::infinity()))));
  for (const Kel::Json::DecodeOptions& options :
       {Kel::Json::DecodeOptions{}, Kel::Json::DecodeOptions{false},
        Kel::Json::DecodeOptions{true, 0}}) {
    for (const Owned& c : cases) {
      ValueTree tree;
      try {
        Kel::Json::DecodeTree(tree, c.get(), options);
        // Reached only when the decode did not throw.
        ADD_FAILURE() << "read " << TextOf(*c);
      } catch (const Kel::Json::DecodeError& error) {
        EXPECT_EQ(error.Errors().size(), 1u);
        EXPECT_EQ(error.Line(), 0u);
        // rfind at 0 is a prefix test: what() must start with the message.
        EXPECT_EQ(std::string(error.what()).rfind(error.Message(), 0), 0u) << error.what();
      }
    }
  }
}

// A tree that fails after some members: its exception passes on.
class FailingTree : public ValueTree {
 public:
  // The number of NextMember calls let through. The call made when it is 0 throws, so left = 2
  // passes two calls and throws on the third. The post-decrement wraps it after the throw, which
  // does not matter.
  std::size_t left = 0;
  bool NextMember(Node object, std::size_t* cursor, std::string_view* key, Node* value) override {
    if (left-- == 0) throw std::runtime_error("the tree failed");
    return ValueTree::NextMember(object, cursor, key, value);
  }
};

TEST(JsonTree, WhatTheTreeThrowsPassesOn) {
  Owned root = Obj(M("_type", Str("kel.vm.ConfigSpec")), M("name", Str("x")),
                   M("files", Obj(M("vmPathName", Str("[ds] a")))));
  // Each value of left makes the throw fall at a different member step of the root or the nested
  // files object.
  for (std::size_t left = 0; left < 5; ++left) {
    FailingTree tree;
    tree.left = left;
    EXPECT_THROW(Kel::Json::DecodeTree(tree, root.get(), Kel::Json::DecodeOptions{false, 0}),
                 std::runtime_error);
  }
  ValueTree tree;
  // This overload is given the root type instead of options. The expected text is TextOf of the
  // tree, so it also checks that the encoder's compact form matches TextOf's member order and
  // quoting.
  const Strob::Ref<Pyrm::Any> read =
      Kel::Json::DecodeTree(tree, root.get(), *Pyrm::GetType<Kel::Vm::ConfigSpec>());
  EXPECT_EQ(Kel::Json::Encode(read.Get()), TextOf(*root));
}

}  // namespace
