// A map from id texts to small numbers for the whole-library read, which joins 100,000 rows of one table to
// another by id: the keys are copied once into one buffer and the slots live in one flat table (open addressing,
// linear probing), so that building it costs a handful of allocations instead of two per key, and a lookup takes a
// view of a statement's column without copying it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace brelm {

class TextIndex {
 public:
  static constexpr std::uint32_t NONE = UINT32_MAX;

  // Adds `key` with `value` unless the key is already there (the first value stays, as with a map's emplace).
  // Returns the value stored for the key.
  std::uint32_t insert(std::string_view key, std::uint32_t value) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    const std::uint64_t hash = hash_of(key);
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.value == NONE) {
        slot = {hash, keys_.size(), static_cast<std::uint32_t>(key.size()), value};
        keys_.append(key);
        ++count_;
        return value;
      }
      if (matches(slot, hash, key)) return slot.value;
    }
  }

  // The value stored for `key`, or NONE.
  std::uint32_t find(std::string_view key) const {
    if (count_ == 0) return NONE;
    const std::uint64_t hash = hash_of(key);
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.value == NONE) return NONE;
      if (matches(slot, hash, key)) return slot.value;
    }
  }

 private:
  struct Slot {
    std::uint64_t hash;  // checked before the key's bytes are, and kept so that growing hashes nothing again
    std::size_t key_offset;
    std::uint32_t key_size;
    std::uint32_t value;  // NONE marks an empty slot
  };

  static std::uint64_t hash_of(std::string_view key) { return std::hash<std::string_view>{}(key); }

  bool matches(const Slot& slot, std::uint64_t hash, std::string_view key) const {
    return slot.hash == hash && slot.key_size == key.size() &&
           std::string_view(keys_).substr(slot.key_offset, slot.key_size) == key;
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{0, 0, 0, NONE});
    mask_ = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.value == NONE) continue;
      std::size_t i = slot.hash & mask_;
      while (slots_[i].value != NONE) i = (i + 1) & mask_;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
  std::string keys_;
};

}  // namespace brelm
