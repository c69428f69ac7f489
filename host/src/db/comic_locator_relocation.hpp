// Comic page positions across re-imports: where a global page index lies in the stored volumes, and the rewrite of a
// comic's stored reading position and note positions to a new page layout, following each page by the SHA-256 of its
// image where that value occurs once in the comic. A position that cannot be followed is flagged for relocation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/library_error.hpp"
#include "db/library_database.hpp"
#include "db/sync_change_hooks.hpp"
#include "formats/comic_manifest.hpp"
#include "formats/locator.hpp"

namespace brelm {

// Page SHA-256 to global page index, for the values that occur on exactly one page of the packages.
std::unordered_map<std::string, std::uint64_t> map_comic_page_positions(const std::vector<ComicPackage>& packages);

// The volume holding a global page index and the page's index inside it, from the `comic_volume` rows.
LibraryResult<std::optional<VolumePosition>> comic_volume_page_counts(LibraryDatabase& db,
                                                                      std::string_view publication_id,
                                                                      std::uint64_t page_index);

// Runs inside the re-import's transaction, after the comic's volume rows were replaced. Without the old packages no
// position can be followed and every one is flagged.
LibraryResult<void> relocate_comic_locators(WriteTransaction& tx, std::string_view publication_id,
                                            const std::optional<std::vector<ComicPackage>>& old_packages,
                                            const std::vector<ComicPackage>& new_packages,
                                            const SyncChangeHooks& hooks = {});

// Sets `relocation_required` of an entity's sync metadata, creating the row (entity version 1) when missing.
LibraryResult<void> upsert_relocation_flag(LibraryDatabase& db, std::string_view entity_type,
                                           std::string_view entity_id, bool relocation_required);

}  // namespace brelm
