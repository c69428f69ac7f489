// Shelves: the user's categories of books or comics in the `shelf` table. Creating, restyling, deleting (softly,
// with the shelf's live memberships) and listing them; every change is handed to the sync hooks inside its own
// write transaction. These run directly on the thread of the synchronous shelf commands.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "core/library_error.hpp"
#include "core/records/library_records.hpp"
#include "db/sync_change_hooks.hpp"

namespace brelm {

inline constexpr const char* SHELF_NAME_EMPTY_TEXT = "分类名称不能为空";
inline constexpr const char* SHELF_TYPE_INVALID_TEXT = "分类类型无效";
inline constexpr const char* SHELF_STYLE_INVALID_TEXT = "分类图标或颜色无效";

// A new shelf at the end of its publication type's order. Without a signed-in account the shelf gets its local
// sync-metadata row, so a later first sync knows it as a version-1 entity.
LibraryResult<Shelf> insert_shelf(const std::filesystem::path& database_path, std::string_view name,
                                  std::string_view publication_type, std::string_view icon, std::string_view color,
                                  const SyncChangeHooks& hooks = {});

// New name, icon and colour of a live shelf; the publication type never changes. A deleted or unknown shelf is left
// alone and nothing is recorded, so no device is told to bring a deleted shelf back.
LibraryResult<void> update_shelf_row(const std::filesystem::path& database_path, std::string_view shelf_id,
                                     std::string_view name, std::string_view icon, std::string_view color,
                                     const SyncChangeHooks& hooks = {});

// Marks a live shelf and its live memberships deleted. An unknown or already deleted shelf changes nothing.
LibraryResult<void> soft_delete_shelf(const std::filesystem::path& database_path, std::string_view shelf_id,
                                      const SyncChangeHooks& hooks = {});

// Live shelves: comic shelves before book shelves (text order of the type), then by sort order and creation time.
LibraryResult<std::vector<Shelf>> query_shelves(const std::filesystem::path& database_path);
// One page of the same listing in the same order: at most `limit` shelves after the first `offset`.
LibraryResult<std::vector<Shelf>> query_shelf_page(const std::filesystem::path& database_path, std::uint64_t offset,
                                                   std::uint64_t limit);

}  // namespace brelm
