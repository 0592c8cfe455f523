// Leaves of a graph, as the setup walks see them. A leaf is a value that a
// difference report names as a whole: a set plain or optional value (not an
// enumeration), a non-empty array of plain values, a managed-object
// reference, or a boxed value. The library's walker (LibWalk.h) and the
// baseline's (Plain.h) present their leaves in the same order with the same
// paths and the same text, so a dump of each graph must match line for line;
// the same sinks change the same leaves of both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Bench {

// One leaf of a walk: its value as text, and one change of it.
class LeafRef {
 public:
  virtual std::string Text() const = 0;
  virtual void Change() = 0;

 protected:
  ~LeafRef() = default;
};

class LeafSink {
 public:
  // Called once per leaf, in walk order, with the leaf's full path.
  virtual void Leaf(const std::string& path, LeafRef& leaf) = 0;
  // Called for each data object present (arrays and boxed values are not
  // objects here), before its leaves.
  virtual void Object(const std::string& /*path*/) {}

 protected:
  ~LeafSink() = default;
};

// ---------------------------------------------------------------------------
// Text and change of each kind of value

std::string LeafText(const std::string& value);
std::string LeafText(bool value);
std::string LeafText(double value);
std::string NumberText(long long value);
std::string DateTimeText(std::int64_t utcMicros);
std::string MoRefText(const std::string& type, const std::string& id);

template <class T>
std::string LeafText(T value) requires std::is_integral_v<T> {
  return NumberText(static_cast<long long>(value));
}

template <class T>
std::string LeafText(const std::vector<T>& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) text += ", ";
    text += LeafText(values[i]);
  }
  return text + "]";
}

inline void ChangeLeaf(std::string& value) { value += '~'; }
inline void ChangeLeaf(bool& value) { value = !value; }
inline void ChangeLeaf(double& value) { value += 1; }
inline void ChangeLeaf(float& value) { value += 1; }
template <class T>
void ChangeLeaf(T& value) requires std::is_integral_v<T> {
  value = static_cast<T>(value + 1);
}
// An array changes in its first element.
template <class T>
void ChangeLeaf(std::vector<T>& values) {
  if (!values.empty()) ChangeLeaf(values.front());
}

// ---------------------------------------------------------------------------
// Sinks

// The graph as text, one "path = value" line per leaf.
class DumpSink final : public LeafSink {
 public:
  void Leaf(const std::string& path, LeafRef& leaf) override;
  void Object(const std::string& path) override;
  const std::string& Text() const noexcept { return text_; }
  std::size_t Count() const noexcept { return count_; }

 private:
  std::string text_;
  std::size_t count_ = 0;
};

// Changes leaf 0, n, 2n, ... of the walk; leaves whose path ends with
// `skipSuffix` (when given, e.g. ".key") are neither counted nor changed.
class ChangeEveryNth final : public LeafSink {
 public:
  explicit ChangeEveryNth(std::size_t n, std::string skipSuffix = {})
      : n_(n), skipSuffix_(std::move(skipSuffix)) {}
  void Leaf(const std::string& path, LeafRef& leaf) override;
  std::size_t Seen() const noexcept { return seen_; }
  std::size_t Changed() const noexcept { return changed_; }

 private:
  std::size_t n_;
  std::string skipSuffix_;
  std::size_t seen_ = 0;
  std::size_t changed_ = 0;
};

// Changes the leaf with the given path.
class ChangeAt final : public LeafSink {
 public:
  explicit ChangeAt(std::string path) : path_(std::move(path)) {}
  void Leaf(const std::string& path, LeafRef& leaf) override;
  bool Found() const noexcept { return found_; }

 private:
  std::string path_;
  bool found_ = false;
};

// ---------------------------------------------------------------------------
// Sparse templates

// The reference and array fields a sparse template keeps, by property name.
// A template is the graph with every optional value unset and every optional
// reference or array dropped, except those named here (required ones stay).
class KeepList {
 public:
  KeepList() = default;
  KeepList(std::initializer_list<const char*> names) : names_(names.begin(), names.end()) {}
  // `name` with or without its leading full stop.
  bool Keeps(const char* name) const noexcept;

 private:
  std::vector<std::string> names_;
};

}  // namespace Bench
