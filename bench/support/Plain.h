// The baseline of the benchmarks: the same graphs as plain C++ structs, the
// way a developer writes them without the object model.
//
// - Values are members: std::string, integers, enumerations, std::optional
//   for optional values.
// - Every child object is held through Box<T>, an owning pointer with value
//   semantics (deep copy, deep ==), whether its class is fixed or varies: each
//   object of a graph is a heap block of its own, as in the library. A
//   required child is always set. Arrays are std::vector of values or of
//   Box<T>.
// - Copying is the defaulted copy constructor; equality is the defaulted
//   operator== (polymorphic classes compare through one virtual call).
// - Each struct lists its fields once, in declaration order, in a Visit()
//   member; the difference walk, the partial match against a template, the
//   size walk and the setup walks (leaves, templates) are written once over
//   that list and are fully inlined per struct. A class derived from another
//   lists its base's fields first with PLAIN_BASE(Base).
// - A struct has the class chain of the library's class: a polymorphic class
//   derives from Derive<Self, Base> over its root Polymorphic<Root>; a record
//   of a fixed class derives from Record, or from Extend<Self, Base> when the
//   library's class derives from another data class (the event arguments).
//   The size walk follows that chain (see "Size walk" below).
//
// Fields a graph never sets are declared with the placeholder `Unused`
// (an empty record) so that every struct has all its fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "Leaf.h"

namespace Plain {

using Bench::KeepList;
using Bench::LeafSink;
using SizeFn = unsigned long (*)(unsigned long);
using Diffs = std::vector<std::string>;

// Whether a reference or array field may be left unset: a template that
// leaves an optional one out matches anything there. Two more marks name the
// strings that the library holds as another kind, which the size walk charges
// as the library does: kKey, an optional string holding the key of another
// element of the same graph (a path's adapter, a port group's switch), charged
// for its characters only; kTypeName, a type name, held inside the object and
// charged nothing.
enum Presence { kOptional, kRequired, kKey, kTypeName };

// Base of the structs that list their fields through Visit(other, visitor):
// the root of every record's class chain.
struct Record {
  bool operator==(const Record&) const = default;
};

// A record of a fixed class whose library class derives from Base's: Self
// derives from Extend<Self, Base> and lists Base's fields first in its Visit.
template <class Self, class Base>
struct Extend : Base {
  using ChainSelf = Self;
  using ChainBase = Base;

  bool operator==(const Extend&) const = default;
};

// The root record of a graph whose library root is an array (the event log):
// its one field is the array, and its block is the array's own block.
struct ArrayRoot : Record {
  bool operator==(const ArrayRoot&) const = default;
};

// A field the benchmark graphs never set.
struct Unused : Record {
  bool operator==(const Unused&) const = default;
  template <class V>
  void Visit(const Unused&, V&) const {}
};

struct DateTime {
  std::int64_t utcMicros = 0;
  std::int32_t offsetMinutes = 0;
  // Two forms of one instant are equal.
  bool operator==(const DateTime& other) const { return utcMicros == other.utcMicros; }
};

struct MoRef {
  std::string type;
  std::string id;
  bool operator==(const MoRef&) const = default;
};

// The path of a field in a difference walk: frames on the stack; the text
// is built only for a path that is reported.
struct Path {
  const Path* parent = nullptr;
  const char* name = nullptr;  // ".field" or the root's name; null for an item
  std::size_t index = 0;       // the item's index

  void AppendTo(std::string& out) const;
  std::string Text() const;
};

// Lists a field under its property name inside Visit(o, v); the second form
// is for a required reference or array.
#define PLAIN_FIELD(member)  \
  PLAIN_HELD_BY_BOX(member); \
  v("." #member, member, o.member)
#define PLAIN_REQUIRED(member) \
  PLAIN_HELD_BY_BOX(member);   \
  v("." #member, member, o.member, ::Plain::kRequired)
// An optional string holding the key of another element of the graph.
#define PLAIN_KEY(member)                                                     \
  static_assert(std::is_same_v<decltype(member), std::optional<std::string>>, \
                "a key reference is an optional string");                     \
  v("." #member, member, o.member, ::Plain::kKey)
// A string or optional string that the library holds as a type name.
#define PLAIN_TYPE_NAME(member)                                                   \
  static_assert(std::is_same_v<decltype(member), std::string> ||                  \
                    std::is_same_v<decltype(member), std::optional<std::string>>, \
                "a type name is a string");                                       \
  v("." #member, member, o.member, ::Plain::kTypeName)
// Lists the fields of the base class first, inside the Visit of a derived
// class. The size walk skips them: it visits each class of the chain at its
// own level.
#define PLAIN_BASE(Base) ::Plain::VisitBase<Base>(*this, o, v)
// A child object is never a member of its parent: the field lists refuse a
// record held inline.
#define PLAIN_HELD_BY_BOX(member) \
  static_assert(!::Plain::kHoldsInline<decltype(member)>, "a child object is held through Box<T>")

// ---------------------------------------------------------------------------
// Owning pointer with value semantics

template <class T>
class Box {
 public:
  Box() = default;
  explicit Box(std::unique_ptr<T> value) : p_(std::move(value)) {}
  // A child of a fixed class, moved into a block of its own.
  Box(T&& value)  // NOLINT: implicit by design
      requires(!std::is_polymorphic_v<T>)
      : p_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& other) : p_(other.p_ != nullptr ? CloneOf(*other.p_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    Box copy(other);
    p_ = std::move(copy.p_);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  T* get() const noexcept { return p_.get(); }
  T& operator*() const noexcept { return *p_; }
  T* operator->() const noexcept { return p_.get(); }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  void reset() noexcept { p_.reset(); }
  // Replaces the child with a default one of a fixed class, to be filled in
  // place.
  T& Emplace() requires(!std::is_polymorphic_v<T>) {
    p_ = std::make_unique<T>();
    return *p_;
  }

  friend bool operator==(const Box& a, const Box& b) {
    if (a.p_ == nullptr || b.p_ == nullptr) return a.p_ == b.p_;
    if constexpr (std::is_polymorphic_v<T>) {
      return a.p_->Equals(*b.p_);
    } else {
      return *a.p_ == *b.p_;
    }
  }

 private:
  static std::unique_ptr<T> CloneOf(const T& value) {
    if constexpr (std::is_polymorphic_v<T>) {
      return std::unique_ptr<T>(static_cast<T*>(value.Clone().release()));
    } else {
      return std::make_unique<T>(value);
    }
  }

  std::unique_ptr<T> p_;
};

template <class T, class... Args>
Box<T> MakeBox(Args&&... args) {
  return Box<T>(std::make_unique<T>(std::forward<Args>(args)...));
}

// ---------------------------------------------------------------------------
// Field kinds

template <class T>
inline constexpr bool kIsRecord = std::is_base_of_v<Record, T>;

template <class T>
struct IsOptionalT : std::false_type {};
template <class T>
struct IsOptionalT<std::optional<T>> : std::true_type {};
template <class T>
inline constexpr bool kIsOptional = IsOptionalT<T>::value;

template <class T>
struct IsBoxT : std::false_type {};
template <class T>
struct IsBoxT<Box<T>> : std::true_type {};
template <class T>
inline constexpr bool kIsBox = IsBoxT<T>::value;

template <class T>
struct IsVectorT : std::false_type {};
template <class T>
struct IsVectorT<std::vector<T>> : std::true_type {};
template <class T>
inline constexpr bool kIsVector = IsVectorT<T>::value;

// An array of boxes (not of plain values).
template <class T>
struct IsBoxArrayT : std::false_type {};
template <class T>
struct IsBoxArrayT<std::vector<T>> : std::bool_constant<kIsBox<T>> {};
template <class T>
inline constexpr bool kIsBoxArray = IsBoxArrayT<T>::value;

// A field that would hold an object inline: a record, an optional record or
// an array of records. The field lists refuse them.
template <class T>
struct HoldsInlineT : std::bool_constant<kIsRecord<T>> {};
template <class T>
struct HoldsInlineT<std::optional<T>> : std::bool_constant<kIsRecord<T>> {};
template <class T>
struct HoldsInlineT<std::vector<T>> : std::bool_constant<kIsRecord<T>> {};
template <class T>
inline constexpr bool kHoldsInline = HoldsInlineT<T>::value;

// ---------------------------------------------------------------------------
// Record-level operations (defined below)

template <class R>
void DiffRecord(const R& a, const R& b, const Path& path, Diffs& diffs);
template <class R>
bool MatchRecord(const R& a, const R& tmpl);
template <class L>
unsigned long ChainSize(const L& a, SizeFn fn);
template <class L>
unsigned long OwnFieldsSize(const L& a, SizeFn fn);
template <class R>
void RecordLeaves(R& a, std::string& path, LeafSink& sink);
template <class R>
void SparsifyRecord(R& a, const KeepList& keep);

// The root of a class hierarchy: the operations that need the most-derived
// class go through one virtual call each.
template <class Root>
struct Polymorphic : Record {
  using RootType = Root;

  virtual ~Polymorphic() = default;
  virtual std::unique_ptr<Root> Clone() const = 0;
  // Same most-derived class and equal fields.
  virtual bool Equals(const Root& other) const = 0;
  virtual bool Matches(const Root& tmpl) const = 0;
  virtual void Diff(const Root& other, const Path& path, Diffs& diffs) const = 0;
  // The object's accounting: its chain, with everything it holds.
  virtual unsigned long Size(SizeFn fn) const = 0;
  virtual void Leaves(std::string& path, LeafSink& sink) = 0;
  virtual void Sparsify(const KeepList& keep) = 0;

  bool operator==(const Polymorphic&) const { return true; }
  template <class V>
  void Visit(const Polymorphic&, V&) const {}

 protected:
  Polymorphic() = default;
  Polymorphic(const Polymorphic&) = default;
  Polymorphic& operator=(const Polymorphic&) = default;
};

// Implements the virtual operations of class Self (which derives from
// Derive<Self, Base>) through Self's field list.
template <class Self, class Base>
struct Derive : Base {
  using Root = typename Base::RootType;
  using ChainSelf = Self;
  using ChainBase = Base;

  std::unique_ptr<Root> Clone() const override { return std::make_unique<Self>(Me()); }
  bool Equals(const Root& other) const override {
    return typeid(other) == typeid(Self) && Me() == static_cast<const Self&>(other);
  }
  bool Matches(const Root& tmpl) const override {
    return typeid(tmpl) == typeid(Self) && MatchRecord(Me(), static_cast<const Self&>(tmpl));
  }
  void Diff(const Root& other, const Path& path, Diffs& diffs) const override {
    if (typeid(other) != typeid(Self)) {
      diffs.push_back(path.Text());
      return;
    }
    DiffRecord(Me(), static_cast<const Self&>(other), path, diffs);
  }
  unsigned long Size(SizeFn fn) const override { return ChainSize<Self>(Me(), fn); }
  void Leaves(std::string& path, LeafSink& sink) override {
    RecordLeaves(static_cast<Self&>(*this), path, sink);
  }
  void Sparsify(const KeepList& keep) override { SparsifyRecord(static_cast<Self&>(*this), keep); }

  bool operator==(const Derive&) const = default;

 private:
  const Self& Me() const { return static_cast<const Self&>(*this); }
};

// A plain value held by an `any` field.
struct AnyValue : Derive<AnyValue, Polymorphic<AnyValue>> {
  bool operator==(const AnyValue&) const = default;
};

template <class T>
struct BoxedValue final : Derive<BoxedValue<T>, AnyValue> {
  BoxedValue() = default;
  explicit BoxedValue(T v) : value(std::move(v)) {}

  T value{};

  bool operator==(const BoxedValue&) const = default;
  // A boxed value is one block and its value's term, with no chain: the
  // library's boxes charge themselves whole.
  unsigned long Size(SizeFn fn) const override {
    const unsigned long size = fn(sizeof(BoxedValue));
    return size + OwnFieldsSize(*this, fn);
  }
  // The value is the leaf itself: its path is the field's.
  template <class V>
  void Visit(const BoxedValue& o, V& v) const {
    v("", value, o.value, kRequired);
  }
};

// A visitor that walks each class of a chain at its own level (the size
// walk) sets kOwnFieldsOnly; every other walk visits a derived class's fields
// with its base's first.
template <class V>
inline constexpr bool kOwnFieldsOnly = false;

template <class Base, class Self, class V>
void VisitBase(const Self& a, const Self& o, V& v) {
  if constexpr (!kOwnFieldsOnly<V>) a.Base::Visit(o, v);
}

// ---------------------------------------------------------------------------
// Difference walk

struct DiffVisitor {
  const Path& path;
  Diffs& diffs;

  template <class T>
  void operator()(const char* name, const T& a, const T& b, Presence = kOptional) const;
};

template <class T>
void DiffPointee(const T& a, const T& b, const Path& path, Diffs& diffs) {
  if constexpr (std::is_polymorphic_v<T>) {
    a.Diff(b, path, diffs);
  } else {
    DiffRecord(a, b, path, diffs);
  }
}

template <class T>
void DiffField(const T& a, const T& b, const Path& path, Diffs& diffs) {
  if constexpr (kIsBox<T>) {
    if (!a || !b) {
      if (a.get() != b.get()) diffs.push_back(path.Text());
    } else {
      DiffPointee(*a, *b, path, diffs);
    }
  } else if constexpr (kIsBoxArray<T>) {
    if (a.size() != b.size()) {
      diffs.push_back(path.Text());
      return;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
      const Path item{&path, nullptr, i};
      if (!a[i] || !b[i]) {
        if (a[i].get() != b[i].get()) diffs.push_back(item.Text());
        continue;
      }
      DiffPointee(*a[i], *b[i], item, diffs);
    }
  } else {
    if (!(a == b)) diffs.push_back(path.Text());
  }
}

template <class T>
void DiffVisitor::operator()(const char* name, const T& a, const T& b, Presence) const {
  const Path field{&path, name};
  DiffField(a, b, field, diffs);
}

template <class R>
void DiffRecord(const R& a, const R& b, const Path& path, Diffs& diffs) {
  DiffVisitor visitor{path, diffs};
  a.Visit(b, visitor);
}

// ---------------------------------------------------------------------------
// Partial match: `tmpl`'s unset optional values and left-out optional
// references and arrays match anything.

template <class T>
bool MatchPointee(const T& a, const T& tmpl) {
  if constexpr (std::is_polymorphic_v<T>) {
    return a.Matches(tmpl);
  } else {
    return MatchRecord(a, tmpl);
  }
}

template <class T>
bool MatchField(const T& a, const T& tmpl, Presence presence) {
  if constexpr (kIsOptional<T>) {
    if (!tmpl.has_value()) return true;
    return a.has_value() && *a == *tmpl;
  } else if constexpr (kIsBox<T>) {
    if (!tmpl) return !a || presence == kOptional;
    return a && MatchPointee(*a, *tmpl);
  } else if constexpr (kIsVector<T>) {
    if (tmpl.empty()) return presence == kOptional || a.empty();
    if constexpr (kIsBox<typename T::value_type>) {
      if (a.size() != tmpl.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!tmpl[i] || !a[i]) {
          if (a[i].get() != tmpl[i].get()) return false;
          continue;
        }
        if (!MatchPointee(*a[i], *tmpl[i])) return false;
      }
      return true;
    } else {
      return a == tmpl;
    }
  } else {
    return a == tmpl;
  }
}

struct MatchVisitor {
  bool matched = true;

  template <class T>
  void operator()(const char*, const T& a, const T& tmpl, Presence presence = kOptional) {
    if (matched) matched = MatchField(a, tmpl, presence);
  }
};

template <class R>
bool MatchRecord(const R& a, const R& tmpl) {
  MatchVisitor visitor;
  a.Visit(tmpl, visitor);
  return visitor.matched;
}

// ---------------------------------------------------------------------------
// Size walk: the blocks the library's accounting charges for the same data,
// each through `fn`, with the same calls in the same order, so that a
// counting `fn` sees as many calls on both sides (the benchmarks check it
// before measuring). Where the plain layout holds inline what the library
// holds in a block of its own (an optional string, a managed-object
// reference), the term is still the library's, so the two walks do the same
// work; only the byte counts of objects differ, by the sizes of the classes.
//
// - An object, the chain of its class L over base B: fn(sizeof(L)), B's
//   accounting (which charges fn(sizeof(B)) itself), minus fn(sizeof(B)),
//   then L's own fields; the chain's root (Polymorphic<Root>, Record) charges
//   its own block, as the runtime's root class does. A record directly over
//   Record is one class over the root. A boxed `any` value is one block.
// - A string: fn(capacity). An optional string, when set: the block holding
//   the string object, fn(sizeof(std::string)), then fn(capacity); a key
//   reference (kKey) only fn(capacity); a type name (kTypeName) nothing.
// - A managed-object reference: its block fn(sizeof(MoRef)), then the
//   capacities of its type and id.
// - An array of objects or references: its own block fn(sizeof(vector)),
//   its pointer buffer fn(capacity * sizeof(item)), then each item. An array
//   of plain values: its own size added as is (not through fn), its buffer,
//   and each string's capacity.
// - An unset optional, an empty reference and an empty array that the field
//   may leave out: nothing (the library's field is null). Numbers,
//   enumerations, dates and binary values: nothing.

struct SizeVisitor {
  SizeFn fn;
  unsigned long total = 0;

  template <class T>
  void operator()(const char*, const T& a, const T&, Presence presence = kOptional);
};

template <>
inline constexpr bool kOwnFieldsOnly<SizeVisitor> = true;

// Whether class L lists fields of its own (a class without a Visit of its
// own has none: the Visit it inherits is its base's).
template <class L, class V>
concept DeclaresVisit =
    std::is_same_v<decltype(&L::template Visit<V>), void (L::*)(const L&, V&) const>;

template <class L>
struct IsChainRootT : std::is_same<L, Record> {};
template <class Root>
struct IsChainRootT<Polymorphic<Root>> : std::true_type {};

// The base of class L in its chain: the one L names through Derive or
// Extend, or Record.
template <class L>
struct ChainBaseT {
  using type = Record;
};
template <class L>
requires requires { typename L::ChainSelf; }
struct ChainBaseT<L> {
  static_assert(std::is_same_v<typename L::ChainSelf, L>,
                "a derived class names itself in Derive<Self, Base> or Extend<Self, Base>");
  using type = typename L::ChainBase;
};

inline unsigned long MoRefSize(const MoRef& a, SizeFn fn) {
  unsigned long size = fn(sizeof(MoRef));
  size += fn(a.type.capacity());
  return size + fn(a.id.capacity());
}

template <class T>
unsigned long FieldSize(const T& a, Presence presence, SizeFn fn);

template <class E>
unsigned long ArraySize(const std::vector<E>& a, SizeFn fn) {
  if constexpr (kIsBox<E> || std::is_same_v<E, MoRef>) {
    unsigned long size = fn(sizeof(a));
    size += fn(a.capacity() * sizeof(E));
    for (const E& item : a) size += FieldSize(item, kRequired, fn);
    return size;
  } else {
    unsigned long size = sizeof(a) + fn(a.capacity() * sizeof(E));
    if constexpr (std::is_same_v<E, std::string>) {
      for (const std::string& item : a) size += fn(item.capacity());
    }
    return size;
  }
}

template <class T>
unsigned long FieldSize(const T& a, Presence presence, SizeFn fn) {
  if constexpr (std::is_same_v<T, std::string>) {
    return presence == kTypeName ? 0 : fn(a.capacity());
  } else if constexpr (std::is_same_v<T, MoRef>) {
    return MoRefSize(a, fn);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    if (!a.has_value() || presence == kTypeName) return 0;
    if (presence == kKey) return fn(a->capacity());
    const unsigned long size = fn(sizeof(std::string));
    return size + fn(a->capacity());
  } else if constexpr (std::is_same_v<T, std::optional<MoRef>>) {
    return a.has_value() ? MoRefSize(*a, fn) : 0;
  } else if constexpr (kIsBox<T>) {
    if (!a) return 0;
    using E = std::remove_cvref_t<decltype(*a)>;
    if constexpr (std::is_polymorphic_v<E>) {
      return a->Size(fn);
    } else {
      return ChainSize<E>(*a, fn);
    }
  } else if constexpr (std::is_same_v<T, std::vector<unsigned char>>) {
    return 0;  // binary
  } else if constexpr (kIsVector<T>) {
    if (a.empty() && presence != kRequired) return 0;
    return ArraySize(a, fn);
  } else {
    return 0;
  }
}

template <class T>
void SizeVisitor::operator()(const char*, const T& a, const T&, Presence presence) {
  total += FieldSize(a, presence, fn);
}

template <class L>
unsigned long OwnFieldsSize(const L& a, SizeFn fn) {
  if constexpr (DeclaresVisit<L, SizeVisitor>) {
    SizeVisitor visitor{fn};
    a.L::Visit(a, visitor);
    return visitor.total;
  } else {
    return 0;
  }
}

// Level L of an object's chain, called non-virtually on the object.
template <class L>
unsigned long ChainSize(const L& a, SizeFn fn) {
  if constexpr (IsChainRootT<L>::value) {
    return fn(sizeof(L));
  } else {
    using Base = typename ChainBaseT<L>::type;
    unsigned long size = fn(sizeof(L));
    size += ChainSize<Base>(a, fn);
    size -= fn(sizeof(Base));
    return size + OwnFieldsSize(a, fn);
  }
}

// The accounting of a graph's root record, held in a block of its own.
template <class R>
unsigned long ObjectSize(const R& root, SizeFn fn) {
  if constexpr (std::is_base_of_v<ArrayRoot, R>) {
    return OwnFieldsSize(root, fn);
  } else {
    return ChainSize<R>(root, fn);
  }
}

// ---------------------------------------------------------------------------
// Setup walks: leaves and sparse templates. They change graphs the caller
// owns, through the same field list as the const operations.

inline std::string LeafText(const DateTime& value) { return Bench::DateTimeText(value.utcMicros); }
inline void ChangeLeaf(DateTime& value) { ++value.utcMicros; }
inline std::string LeafText(const MoRef& value) { return Bench::MoRefText(value.type, value.id); }
inline void ChangeLeaf(MoRef& value) { value.id += '~'; }

template <class T>
class ValueLeaf final : public Bench::LeafRef {
 public:
  explicit ValueLeaf(T& value) : value_(value) {}
  std::string Text() const override {
    using Bench::LeafText;
    return LeafText(value_);
  }
  void Change() override {
    using Bench::ChangeLeaf;
    ChangeLeaf(value_);
  }

 private:
  T& value_;
};

template <class T>
void ValueLeaves(T& value, const std::string& path, LeafSink& sink) {
  if constexpr (!std::is_enum_v<T>) {
    ValueLeaf<T> leaf(value);
    sink.Leaf(path, leaf);
  }
}

template <class T>
void FieldLeaves(T& a, std::string& path, LeafSink& sink) {
  if constexpr (kIsOptional<T>) {
    if (a.has_value()) ValueLeaves(*a, path, sink);
  } else if constexpr (kIsBox<T>) {
    if (!a) return;
    if constexpr (std::is_polymorphic_v<std::remove_cvref_t<decltype(*a)>>) {
      a->Leaves(path, sink);
    } else {
      RecordLeaves(*a, path, sink);
    }
  } else if constexpr (kIsBoxArray<T>) {
    const std::size_t length = path.size();
    for (std::size_t i = 0; i < a.size(); ++i) {
      path += '[';
      path += std::to_string(i);
      path += ']';
      FieldLeaves(a[i], path, sink);
      path.resize(length);
    }
  } else if constexpr (kIsVector<T>) {
    if (!a.empty()) ValueLeaves(a, path, sink);
  } else {
    ValueLeaves(a, path, sink);
  }
}

struct LeafVisitor {
  std::string& path;
  LeafSink& sink;

  template <class T>
  void operator()(const char* name, const T& a, const T&, Presence = kOptional) const {
    const std::size_t length = path.size();
    path += name;
    FieldLeaves(const_cast<T&>(a), path, sink);
    path.resize(length);
  }
};

template <class R>
void RecordLeaves(R& a, std::string& path, LeafSink& sink) {
  if constexpr (!std::is_base_of_v<AnyValue, R>) sink.Object(path);
  LeafVisitor visitor{path, sink};
  a.Visit(a, visitor);
}

template <class T>
void SparsifyPointee(T& a, const KeepList& keep) {
  if constexpr (std::is_polymorphic_v<T>) {
    a.Sparsify(keep);
  } else {
    SparsifyRecord(a, keep);
  }
}

template <class T>
void SparsifyField(T& a, const char* name, Presence presence, const KeepList& keep) {
  if constexpr (kIsOptional<T>) {
    using V = typename T::value_type;
    if constexpr (std::is_same_v<V, MoRef>) {
      if (!keep.Keeps(name)) a.reset();
    } else {
      a.reset();
    }
  } else if constexpr (kIsBox<T>) {
    if (!a) return;
    if (presence == kOptional && !keep.Keeps(name)) {
      a.reset();
    } else {
      SparsifyPointee(*a, keep);
    }
  } else if constexpr (kIsVector<T>) {
    if (presence == kOptional && !keep.Keeps(name)) {
      a.clear();
    } else if constexpr (kIsBox<typename T::value_type>) {
      for (auto& item : a) {
        if (item) SparsifyPointee(*item, keep);
      }
    }
  }
}

struct SparsifyVisitor {
  const KeepList& keep;

  template <class T>
  void operator()(const char* name, const T& a, const T&, Presence presence = kOptional) const {
    SparsifyField(const_cast<T&>(a), name, presence, keep);
  }
};

template <class R>
void SparsifyRecord(R& a, const KeepList& keep) {
  SparsifyVisitor visitor{keep};
  a.Visit(a, visitor);
}

}  // namespace Plain
