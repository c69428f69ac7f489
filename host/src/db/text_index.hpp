// A map from id texts to small numbers for the whole-library read, which joins 100,000 rows of one table to
// another by id: the keys are copied once into one buffer and the slots live in one flat table (open addressing,
// linear probing), so that building it costs a handful of allocations instead of two per key, and a lookup takes a
// view of a statement's column without copying it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/memory_pages.hpp"

namespace brelm {

class TextIndex {
 public:
  static constexpr std::uint32_t NONE = UINT32_MAX;

  // Room for the entries of `keys` keys (and, for ids of up to 40 bytes, their texts), so that those are not
  // copied as they grow. The slots still grow with the keys: a table filled while small stays in the processor's
  // cache, where inserting into one sized for all of them at once misses it on nearly every key.
  void reserve(std::size_t keys) {
    entries_.reserve(keys);
    keys_.reserve(keys * 40);
    prefer_large_pages_for(entries_);
    prefer_large_pages_for(keys_);
  }

  // Adds `key` with `value` unless the key is already there (the first value stays, as with a map's emplace).
  // Returns the value stored for the key. `value` is not NONE.
  std::uint32_t insert(std::string_view key, std::uint32_t value) {
    if ((entries_.size() + 1) * 2 > tags_.size()) grow();
    const std::uint64_t hash = hash_of(key);
    const std::uint8_t tag = tag_of(hash);
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      if (tags_[i] == EMPTY) {
        tags_[i] = tag;
        slots_[i] = {hash, static_cast<std::uint32_t>(entries_.size())};
        entries_.push_back({keys_.size(), static_cast<std::uint32_t>(key.size()), value});
        keys_.append(key);
        return value;
      }
      if (tags_[i] == tag && matches(slots_[i], hash, key)) return entries_[slots_[i].entry].value;
    }
  }

  // The value stored for `key`, or NONE.
  //
  // Tables that are joined were mostly written together (an import adds the stored file and then its
  // publication), so the key after the one found last is tried first: when it is the one, the lookup reads memory
  // in order instead of a slot and a key at random places.
  std::uint32_t find(std::string_view key) { return find(key, next_); }

  // The same with the entry to try first kept by the caller, for readers on several threads at once.
  std::uint32_t find(std::string_view key, std::size_t& next) const {
    if (next < entries_.size() && text(entries_[next]) == key) return entries_[next++].value;
    if (entries_.empty()) return NONE;
    const std::uint64_t hash = hash_of(key);
    const std::uint8_t tag = tag_of(hash);
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      if (tags_[i] == EMPTY) return NONE;
      if (tags_[i] == tag && matches(slots_[i], hash, key)) {
        next = slots_[i].entry + 1;
        return entries_[slots_[i].entry].value;
      }
    }
  }

 private:
  struct Slot {
    std::uint64_t hash;  // checked before the key's bytes are, and kept so that growing hashes nothing again
    std::uint32_t entry;
  };
  // The keys in the order they were added.
  struct Entry {
    std::size_t key_offset;
    std::uint32_t key_size;
    std::uint32_t value;
  };

  // One byte per slot, searched before the slots: a table of 100,000 keys has 4 MB of slots but only 256 kB of
  // tags, so a key that is absent (a book never read, or on no shelf) is mostly answered from the processor's
  // cache, and a present one touches a single slot.
  static constexpr std::uint8_t EMPTY = 0;
  static std::uint8_t tag_of(std::uint64_t hash) { return static_cast<std::uint8_t>(0x80 | (hash >> 57)); }

  static std::uint64_t hash_of(std::string_view key) { return std::hash<std::string_view>{}(key); }

  std::string_view text(const Entry& e) const { return std::string_view(keys_).substr(e.key_offset, e.key_size); }

  bool matches(const Slot& slot, std::uint64_t hash, std::string_view key) const {
    return slot.hash == hash && text(entries_[slot.entry]) == key;
  }

  void grow() {
    // Slots are only read where the tag says they were written, so they are left uninitialised (no pass over
    // memory the table may never use).
    std::unique_ptr<Slot[]> old_slots = std::move(slots_);
    std::vector<std::uint8_t> old_tags = std::move(tags_);
    const std::size_t size = old_tags.empty() ? 1024 : old_tags.size() * 2;
    slots_.reset(new Slot[size]);
    prefer_large_pages(slots_.get(), size * sizeof(Slot));
    tags_.reserve(size);
    prefer_large_pages_for(tags_);
    tags_.assign(size, EMPTY);
    mask_ = size - 1;
    for (std::size_t j = 0; j < old_tags.size(); ++j) {
      if (old_tags[j] == EMPTY) continue;
      std::size_t i = old_slots[j].hash & mask_;
      while (tags_[i] != EMPTY) i = (i + 1) & mask_;
      tags_[i] = old_tags[j];
      slots_[i] = old_slots[j];
    }
  }

  std::unique_ptr<Slot[]> slots_;
  std::vector<std::uint8_t> tags_;
  std::size_t mask_ = 0;
  std::vector<Entry> entries_;
  std::string keys_;
  std::size_t next_ = 0;  // the entry `find` tries first
};

}  // namespace brelm
