#include "core/app_state.hpp"

#include <algorithm>

namespace brelm {

AppState create_app_state(const std::filesystem::path& data_root) {
  AppState s;
  s.data_root = data_root;
  s.database_path = data_root / "reader.sqlite3";
  s.current_reader_publication = std::make_shared<Guarded<std::optional<std::string>>>();
  s.modifying_publications = std::make_shared<Guarded<PublicationIdSet>>();
  s.exporting_publications = std::make_shared<Guarded<PublicationIdSet>>();
  s.cover_publications = std::make_shared<Guarded<PublicationIdSet>>();
  s.export_state = std::make_shared<Guarded<ExportState>>();
  s.close_to_tray = std::make_shared<std::atomic<bool>>(true);
  s.content_cache = std::make_shared<Guarded<ContentCacheMemory>>();
  s.content_cache_limit_bytes = std::make_shared<std::atomic<std::uint64_t>>(DEFAULT_CONTENT_CACHE_LIMIT_BYTES);
  s.resource_check = std::make_shared<WorkGate>();
  s.database_hold = std::make_shared<std::shared_ptr<void>>();
  return s;
}

std::filesystem::path note_images_dir(const AppState& state) { return state.data_root / "reader-notes" / "images"; }

PublicationClaim& PublicationClaim::operator=(PublicationClaim&& other) noexcept {
  if (this != &other) {
    release();
    ids_ = std::move(other.ids_);
    set_ = std::move(other.set_);
  }
  return *this;
}

void PublicationClaim::release() noexcept {
  if (!set_) return;
  auto set = std::move(set_);
  auto lock = set->lock();
  for (const auto& id : ids_) lock->erase(id);
}

// The locks are taken in the order of invariant 2 and released in reverse by the Lock destructors, which run in
// reverse order of construction on every return below. The locks never poison (see guarded.hpp), so the refusals
// CLAIM_STATE_UNAVAILABLE and a poisoned-lock EXPORT_BUSY cannot arise here; callers still know both texts.
ClaimResult claim_publications_for_edit(const AppState& state, const std::vector<std::string>& ids) {
  auto modifying = state.modifying_publications->lock();
  auto current = state.current_reader_publication->lock();
  auto exporting = state.exporting_publications->lock();
  auto covers = state.cover_publications->lock();

  for (const auto& id : ids) {
    if ((current->has_value() && **current == id) || modifying->contains(id) || exporting->contains(id) ||
        covers->contains(id))
      return std::string(CLAIM_IN_USE);
  }
  // An id given twice is added once; the release skips ids already gone.
  for (const auto& id : ids) modifying->insert(id);
  return PublicationClaim(ids, state.modifying_publications);
}

ClaimResult claim_publication_for_export(const AppState& state, const std::string& id) {
  auto modifying = state.modifying_publications->lock();
  auto exporting = state.exporting_publications->lock();
  if (modifying->contains(id)) return std::string(EXPORT_BUSY);
  if (!exporting->insert(id).second) return std::string(EXPORT_BUSY);
  return PublicationClaim({id}, state.exporting_publications);
}

ClaimResult claim_publication_for_cover(const AppState& state, const std::string& id) {
  auto modifying = state.modifying_publications->lock();
  auto covers = state.cover_publications->lock();
  if (modifying->contains(id) || !covers->insert(id).second) return std::string(CLAIM_IN_USE);
  return PublicationClaim({id}, state.cover_publications);
}

}  // namespace brelm
