/*
 * Turns each kind of leaf value into the text a graph dump shows, and implements the sinks
 * declared in Leaf.h that dump a graph, change every nth leaf, change one leaf by path, and check
 * a template's keep list.
 */
#include "Leaf.h"

#include <cstdio>
#include <cstring>

namespace Bench {

std::string LeafText(const std::string& value) { return '"' + value + '"'; }

std::string LeafText(bool value) { return value ? "true" : "false"; }

std::string LeafText(double value) {
  char buffer[40];
  // With 17 significant digits, two different doubles never print alike, so the library and
  // baseline dumps compare values exactly; for example, 0.1 prints as 0.10000000000000001.
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

std::string NumberText(long long value) { return std::to_string(value); }

std::string DateTimeText(std::int64_t utcMicros) { return '@' + std::to_string(utcMicros); }

std::string MoRefText(const std::string& type, const std::string& id) {
  return "moRef " + type + ':' + id;
}

void DumpSink::Leaf(const std::string& path, LeafRef& leaf) {
  text_ += path;
  text_ += " = ";
  text_ += leaf.Text();
  text_ += '\n';
  ++count_;
}

void DumpSink::Object(const std::string& path) {
  if (path.empty()) return;  // the root: a data object on one side, an array on the other
  text_ += path;
  text_ += " {}\n";
}

void ChangeEveryNth::Leaf(const std::string& path, LeafRef& leaf) {
  if (!skipSuffix_.empty() && path.size() >= skipSuffix_.size() &&
      path.compare(path.size() - skipSuffix_.size(), skipSuffix_.size(), skipSuffix_) == 0) {
    return;
  }
  // The post-increment makes leaf 0 the first change. With n = 100 and 250 counted leaves, leaves
  // 0, 100 and 200 change, giving changed_ = 3. Leaves skipped by suffix never advance seen_.
  if (seen_++ % n_ == 0) {
    leaf.Change();
    ++changed_;
  }
}

void ChangeAt::Leaf(const std::string& path, LeafRef& leaf) {
  // Only the first leaf with this path changes. A later leaf with the same path is left alone.
  if (!found_ && path == path_) {
    leaf.Change();
    found_ = true;
  }
}

bool KeepList::Keeps(const char* name) const noexcept {
  // Dropping one leading full stop lets ".vm" and "vm" match the same kept name.
  if (name[0] == '.') ++name;
  for (const std::string& kept : names_) {
    if (std::strcmp(kept.c_str(), name) == 0) return true;
  }
  return false;
}

}  // namespace Bench
