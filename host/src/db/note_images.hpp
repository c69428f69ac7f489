// The page images that page notes keep in "reader-notes/images": capture from the library's page files, the checked
// way from a stored relative path to a file, removal, the refresh of every page note's image and the sweep of files
// no note refers to. One process-wide lock keeps a save's capture-to-commit and the sweep apart, so the sweep never
// deletes a file whose note row is about to be committed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "db/sync_change_hooks.hpp"

namespace brelm {

inline constexpr std::size_t MAX_NOTE_FILE_ID_BYTES = 128;

// Where the pages of a publication come from. Both come from the content side (the comic page cache and the loaded
// content's page list); a missing function means that source is not available and such a page captures nothing.
struct NotePageSources {
  // A "comic:" page handle to the file that holds its image bytes (inside the data root's "library" folder).
  std::function<LibraryResult<std::filesystem::path>(const AppState&, std::string_view handle)>
      resolve_comic_page_file;
  // The page paths of a publication's content in page order; none when the content cannot be loaded.
  std::function<std::optional<std::vector<std::string>>(const AppState&, std::string_view publication_id)>
      comic_page_paths;
};

struct NoteImage {
  std::string relative_path;  // "reader-notes/images/<note id>.<ext>"
  std::string sha256;         // 64 lower-case hex digits
};

// Held from a capture to the commit of the note row that refers to it, and for the whole sweep.
std::mutex& note_image_lock();

// A note id that can name a file: 1 to 128 bytes of ASCII letters, digits, "_" and "-".
bool is_valid_note_file_id(std::string_view id);

// True for "avif", "bmp", "gif", "jpeg", "jpg", "png", "webp" (already lower case).
bool is_note_image_extension(std::string_view extension);

// Copies the page that the locator points at into the image folder under the note id. None when the locator names
// no usable page (relocation required, no page, a page outside the library folder, not an image, an id that cannot
// name a file); an error when the page cannot be resolved, copied or hashed.
LibraryResult<std::optional<NoteImage>> capture_page_note_image(const AppState& state, std::string_view note_id,
                                                                std::string_view publication_id,
                                                                std::string_view locator_json,
                                                                const NotePageSources& sources);

// The absolute path of a stored relative path, only when it stays inside the image folder. Touches no file.
std::optional<std::filesystem::path> resolve_note_image_file(const AppState& state, std::string_view relative_path);

LibraryResult<std::string> hash_file_sha256(const std::filesystem::path& path);

LibraryResult<void> remove_note_image_file(const AppState& state, std::string_view relative_path);
// Removes the file unless a live note other than `note_id` refers to the same path.
LibraryResult<void> remove_note_image_if_unused(const AppState& state, std::string_view relative_path,
                                                std::string_view note_id);

struct NoteImageRefresh {
  std::optional<std::string> publication_id;  // none: every publication
  bool force = false;   // also notes with an upload binding; re-capture present images; a changed image syncs
  bool strict = false;  // the first note that fails ends the refresh; otherwise that note is skipped
};

LibraryResult<void> refresh_page_note_images(const AppState& state, const NoteImageRefresh& refresh,
                                             const NotePageSources& sources,
                                             const SyncChangeHooks& hooks = {});

// Deletes image files that neither a live working note nor a live note of a stored account view refers to.
// Returns the number of files removed.
LibraryResult<std::uint64_t> remove_unreferenced_note_images(const AppState& state);

}  // namespace brelm
