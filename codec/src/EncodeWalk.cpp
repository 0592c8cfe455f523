// The writer's pieces kept out of line: the layouts of the classes (their
// fields and ready-quoted keys, built once per process) and the path text
// of an error.
#include "EncodeWalk.h"

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace Kel {
namespace Json {
namespace detail {

// Gathers the steps from `at` up to the root, then appends them root first: a named step as
// ".name", otherwise "[index]". For example, root, then "config", then index 3 gives ".config[3]";
// a null `at` gives an empty string.
std::string PathText(const Step* at) {
  std::vector<const Step*> steps;
  for (const Step* s = at; s != nullptr; s = s->parent) steps.push_back(s);
  std::string path;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    if ((*it)->name != nullptr) {
      path += '.';
      path += (*it)->name;
    } else {
      path += '[';
      path += std::to_string((*it)->index);
      path += ']';
    }
  }
  return path;
}

namespace {

std::unique_ptr<const Layout> BuildLayout(const DataObjectType* type) {
  auto layout = std::make_unique<Layout>();
  std::vector<const DataObjectType*> chain;
  // The chain runs from the class up to its root base and is then walked in reverse, so inherited
  // fields come before the class's own.
  for (const DataObjectType* t = type; t != nullptr; t = t->GetBase()) chain.push_back(t);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    for (std::size_t i = 0, n = (*it)->GetFieldCount(); i < n; ++i) {
      const FieldInfo& field = (*it)->GetField(i);
      // The offset is taken before appending, so the entry's size spans quote, name, quote and
      // colon: "id" gives 5 bytes, and EventOut takes the name back as keySize minus 3.
      const auto offset = static_cast<std::uint32_t>(layout->keys.size());
      layout->keys += '"';
      layout->keys += field.name;
      layout->keys += "\":";
      layout->fields.push_back(
          {&field, offset, static_cast<std::uint32_t>(layout->keys.size() - offset)});
    }
  }
  // Padding, so that a fixed copy of kKeyBlock bytes from any key's start stays inside `keys`.
  layout->keys.append(Layout::kKeyBlock, '\0');
  layout->typeName = '"';
  layout->typeName += type->GetName();
  layout->typeName += '"';
  return layout;
}

}  // namespace

const Layout& LayoutOf(const DataObjectType* type) {
  static auto* const mutex = new std::shared_mutex;
  static auto* const layouts =
      new std::unordered_map<const DataObjectType*, std::unique_ptr<const Layout>>;
  {
    std::shared_lock<std::shared_mutex> lock(*mutex);
    const auto found = layouts->find(type);
    if (found != layouts->end()) return *found->second;
  }
  // Built outside the lock, so two threads may both build it; try_emplace keeps the first stored
  // and frees the other. The reference stays valid because the map owns each Layout through a
  // unique_ptr, which a rehash does not move.
  std::unique_ptr<const Layout> built = BuildLayout(type);
  std::unique_lock<std::shared_mutex> lock(*mutex);
  return *layouts->try_emplace(type, std::move(built)).first->second;
}

}  // namespace detail
}  // namespace Json
}  // namespace Kel
