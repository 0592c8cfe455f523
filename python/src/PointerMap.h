// A map from pointers to pointers, for the extension's tables (the
// identity cache, classes by type). Private to the extension.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Kel {
namespace Python {

// A map from pointers to pointers by open addressing (linear probing,
// backward-shift deletion): no allocation per entry, so wrapping a nested
// object and dropping its wrapper cost a hash and a probe or two.
template <class V>
class PointerMap {
 public:
  V Find(const void* key) const noexcept {
    if (count_ == 0) return nullptr;
    for (std::size_t i = Slot(key);; i = (i + 1) & mask_) {
      if (slots_[i].key == key) return slots_[i].value;
      if (slots_[i].key == nullptr) return nullptr;
    }
  }
  // Sets the value of `key` (not null). Throws std::bad_alloc, changing nothing.
  void Set(const void* key, V value) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    std::size_t i = Slot(key);
    for (; slots_[i].key != nullptr; i = (i + 1) & mask_) {
      if (slots_[i].key == key) {
        slots_[i].value = value;
        return;
      }
    }
    slots_[i] = Entry{key, value};
    ++count_;
  }
  // Removes `key` when its value is `value`.
  void Erase(const void* key, V value) noexcept {
    if (count_ == 0) return;
    std::size_t i = Slot(key);
    for (; slots_[i].key != key; i = (i + 1) & mask_) {
      if (slots_[i].key == nullptr) return;
    }
    if (slots_[i].value != value) return;
    // Moves back the entries after it that may no longer be found past the gap.
    for (std::size_t j = (i + 1) & mask_; slots_[j].key != nullptr; j = (j + 1) & mask_) {
      const std::size_t home = Slot(slots_[j].key);
      const bool stays = i < j ? (home > i && home <= j) : (home > i || home <= j);
      if (!stays) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = Entry{};
    --count_;
  }
  std::size_t Size() const noexcept { return count_; }
  template <class Visit>
  void ForEach(Visit visit) const {
    for (const Entry& entry : slots_) {
      if (entry.key != nullptr) visit(entry.key, entry.value);
    }
  }

 private:
  struct Entry {
    const void* key = nullptr;
    V value = nullptr;
  };
  std::size_t Slot(const void* key) const noexcept {
    return static_cast<std::size_t>(
        (static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key)) *
         0x9E3779B97F4A7C15ull) >>
        shift_);
  }
  void Grow() {
    std::vector<Entry> old(slots_.empty() ? 16 : slots_.size() * 2);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    shift_ = 64;
    for (std::size_t size = slots_.size(); size > 1; size >>= 1) --shift_;
    count_ = 0;
    for (const Entry& entry : old) {
      if (entry.key == nullptr) continue;
      std::size_t i = Slot(entry.key);
      while (slots_[i].key != nullptr) i = (i + 1) & mask_;
      slots_[i] = entry;
      ++count_;
    }
  }

  std::vector<Entry> slots_;
  std::size_t mask_ = 0;
  unsigned shift_ = 64;
  std::size_t count_ = 0;
};

}  // namespace Python
}  // namespace Kel
