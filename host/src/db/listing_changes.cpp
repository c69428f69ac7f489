// A listing's changes since an earlier one, from the records' digests (see listing_changes.hpp).
#include "db/listing_changes.hpp"

#include <algorithm>
#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "db/listing_index.hpp"
#include "db/listing_pages.hpp"

namespace brelm {
namespace {

constexpr std::string_view ID_START = "{\"id\":";

std::uint64_t hash_of(std::string_view text) { return std::hash<std::string_view>{}(text); }

// The id's JSON string at the record's start (every record opens with it), or the whole record where it does not.
std::string_view id_text(std::string_view record) {
  if (!record.starts_with(ID_START) || record.size() <= ID_START.size() || record[ID_START.size()] != '"')
    return record;
  for (std::size_t i = ID_START.size() + 1; i < record.size(); ++i) {
    if (record[i] == '\\') ++i;
    else if (record[i] == '"') return record.substr(ID_START.size(), i + 1 - ID_START.size());
  }
  return record;
}

// The places in `after` of the records kept as they were: the longest run of unchanged records whose earlier
// places rise (a book moved without changing is sent again only where keeping it would break the order).
std::vector<bool> kept_in_order(const std::vector<std::uint32_t>& earlier_place) {
  constexpr std::uint32_t NONE = UINT32_MAX;
  // Patience sorting over the unchanged records' earlier places.
  std::vector<std::uint32_t> tails;  // the place in `after` ending the best run of each length
  std::vector<std::uint32_t> back(earlier_place.size(), NONE);
  for (std::uint32_t j = 0; j < earlier_place.size(); ++j) {
    if (earlier_place[j] == NONE) continue;
    auto at = std::lower_bound(tails.begin(), tails.end(), earlier_place[j],
                               [&](std::uint32_t t, std::uint32_t v) { return earlier_place[t] < v; });
    if (at != tails.begin()) back[j] = *(at - 1);
    if (at == tails.end()) tails.push_back(j);
    else *at = j;
  }
  std::vector<bool> kept(earlier_place.size(), false);
  for (std::uint32_t j = tails.empty() ? NONE : tails.back(); j != NONE; j = back[j]) kept[j] = true;
  return kept;
}

void put_places(std::string& out, const std::vector<std::uint32_t>& places) {
  out.push_back('[');
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += std::to_string(places[i]);
  }
  out.push_back(']');
}

}  // namespace

RecordDigest digest_of(std::string_view record) { return {hash_of(id_text(record)), hash_of(record)}; }

std::vector<RecordDigest> record_digests(const std::string& array_text) {
  std::vector<RecordDigest> digests;
  for (const RecordSpan& r : record_spans(array_text))
    digests.push_back(digest_of(std::string_view(array_text.data() + r.begin, r.end - r.begin)));
  return digests;
}

namespace {

// The answer for the stretches `before` and `after` that begin at `first` in both listings, the new one holding
// `count` records: the records outside them are alike at alike places.
std::optional<std::string> stretch_changes(const std::vector<RecordDigest>& before,
                                           const std::vector<RecordDigest>& after, std::uint32_t first,
                                           std::size_t count, const RecordText& after_text, std::size_t most) {
  constexpr std::uint32_t NONE = UINT32_MAX;
  if (before.size() >= NONE || after.size() >= NONE) return std::nullopt;
  std::unordered_map<std::uint64_t, std::uint32_t> place_before;
  place_before.reserve(before.size());
  for (std::uint32_t i = 0; i < before.size(); ++i)
    if (!place_before.emplace(before[i].id, i).second) return std::nullopt;
  // For each new record, its earlier place when its text is as it was.
  std::vector<std::uint32_t> unchanged_from(after.size(), NONE);
  std::vector<bool> matched(before.size(), false);
  for (std::uint32_t j = 0; j < after.size(); ++j) {
    auto found = place_before.find(after[j].id);
    if (found == place_before.end()) continue;
    if (matched[found->second]) return std::nullopt;
    matched[found->second] = true;
    if (before[found->second].text == after[j].text) unchanged_from[j] = found->second;
  }
  const std::vector<bool> kept = kept_in_order(unchanged_from);
  std::vector<bool> still(before.size(), false);
  std::vector<std::uint32_t> sent;
  for (std::uint32_t j = 0; j < after.size(); ++j) {
    if (kept[j]) still[unchanged_from[j]] = true;
    else sent.push_back(j);
    if (sent.size() > most) return std::nullopt;
  }
  std::vector<std::uint32_t> dropped;
  for (std::uint32_t i = 0; i < before.size(); ++i) {
    if (still[i]) continue;
    dropped.push_back(i);
    if (dropped.size() > most) return std::nullopt;
  }
  for (auto* places : {&sent, &dropped})
    for (auto& place : *places) place += first;
  std::string out = "{\"changes\":{\"count\":" + std::to_string(count) + ",\"dropped\":";
  put_places(out, dropped);
  out += ",\"at\":";
  put_places(out, sent);
  out += ",\"records\":[";
  for (std::size_t next = 0; next < sent.size(); ++next) {
    auto record = after_text(sent[next]);  // a place in the whole new listing
    if (!record) return std::nullopt;
    if (next > 0) out.push_back(',');
    out += *record;
  }
  out += "]}}";
  return out;
}

}  // namespace

std::optional<std::string> listing_changes(const std::vector<RecordDigest>& before,
                                           const std::vector<RecordDigest>& after, const RecordText& after_text,
                                           std::size_t most) {
  return stretch_changes(before, after, 0, after.size(), after_text, most);
}

std::optional<std::string> listing_changes(const ListingIndex& before, const ListingIndex& after,
                                           const RecordText& after_text, std::size_t most) {
  auto before_count = before.wait_finished();
  auto after_count = after.wait_finished();
  // One comparison at a time holds its stretches.
  static std::mutex one_at_a_time;
  const std::lock_guard lock(one_at_a_time);
  if (!before_count || !after_count || *before_count >= UINT32_MAX || *after_count >= UINT32_MAX) return std::nullopt;
  const std::size_t alike_most = std::min(*before_count, *after_count);
  auto same = [](const ListingIndex::Entry& a, const ListingIndex::Entry& b) { return a.digest == b.digest; };
  // The records alike at the start, a block at a time.
  std::size_t head = 0;
  while (head < alike_most) {
    const std::size_t to = std::min(alike_most, head + ListingIndex::BLOCK);
    auto x = before.entries(head, to);
    auto y = after.entries(head, to);
    if (!x || !y || x->size() != to - head || y->size() != to - head) return std::nullopt;
    const auto differ = std::mismatch(x->begin(), x->end(), y->begin(), same).first;
    head += static_cast<std::size_t>(differ - x->begin());
    if (differ != x->end()) break;
  }
  // And at the end, among those left.
  std::size_t tail = 0;
  while (tail < alike_most - head) {
    const std::size_t step = std::min(alike_most - head - tail, ListingIndex::BLOCK);
    auto x = before.entries(*before_count - tail - step, *before_count - tail);
    auto y = after.entries(*after_count - tail - step, *after_count - tail);
    if (!x || !y || x->size() != step || y->size() != step) return std::nullopt;
    const auto differ = std::mismatch(x->rbegin(), x->rend(), y->rbegin(), same).first;
    tail += static_cast<std::size_t>(differ - x->rbegin());
    if (differ != x->rend()) break;
  }
  const std::size_t before_span = *before_count - head - tail, after_span = *after_count - head - tail;
  if (before_span > MOST_CHANGED_SPAN || after_span > MOST_CHANGED_SPAN) return std::nullopt;
  auto digests = [](const ListingIndex& index, std::size_t from, std::size_t to) {
    std::optional<std::vector<RecordDigest>> out;
    auto entries = index.entries(from, to);
    if (!entries || entries->size() != to - from) return out;
    out.emplace();
    out->reserve(entries->size());
    for (const auto& e : *entries) out->push_back(e.digest);
    return out;
  };
  auto before_stretch = digests(before, head, head + before_span);
  auto after_stretch = digests(after, head, head + after_span);
  if (!before_stretch || !after_stretch) return std::nullopt;
  return stretch_changes(*before_stretch, *after_stretch, static_cast<std::uint32_t>(head), *after_count,
                         after_text, most);
}

}  // namespace brelm
