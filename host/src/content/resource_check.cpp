// Judging each stored file once at start-up and retiring the broken ones.
#include "content/resource_check.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "content/content_cache_files.hpp"
#include "content/managed_file.hpp"
#include "db/import_lookups.hpp"
#include "db/source_assets.hpp"
#include "formats/comic_package.hpp"
#include "platform/files.hpp"

namespace brelm {
namespace fs = std::filesystem;
namespace {

// `stale_size`: the file is there but its size is not the one recorded. The record may be the stale side (a file
// rewritten in place, a size written by an older version), so the folder and whatever the user put in it (a chosen
// cover) are kept: the file is only marked unavailable, and importing the book again repairs it.
// `outside`: the book's folder (or file) is a link that leads out of the library, as when the folder was moved to
// another disk and linked back. The open reads book files only inside the library's real path, so such a book would
// be listed as ready and then refused; it is marked unavailable instead, and nothing behind the link is touched.
enum class Verdict { sound, broken, stale_size, outside, unknown };

bool is_link(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Only a link can lead out of the folder it sits in, so the canonical path is looked up only then: this runs for
// every book before the first listing.
bool leads_outside_library(const fs::path& file, const fs::path& folder, const fs::path& canonical_library) {
  if (!is_link(folder) && !is_link(file)) return false;
  std::error_code ec;
  const fs::path canonical = fs::canonical(file, ec);
  return !ec && (canonical == canonical_library || !is_within_folder(canonical, canonical_library));
}

Verdict judge_managed_file(const fs::path& path, const std::string& format, std::int64_t recorded_size) {
  // Links are followed: a link that leads nowhere counts as a missing file, one that leads to a sound file as
  // that file.
  // One stat gives the kind and the size: with a large library this runs for every book before the first listing.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? Verdict::broken : Verdict::unknown;
  if (!S_ISREG(st.st_mode)) return Verdict::broken;
  if (st.st_size == 0) return Verdict::broken;
  if (format != "DIR") {
    // A batch import leaves its copies to the system's write-back, so a power loss can keep a book file that is
    // only partly written; its size then differs from the one recorded when the copy was made. A comic's recorded
    // size is that of its packages, not of the manifest judged here, and a size of 0 was never recorded.
    if (recorded_size > 0 && st.st_size != recorded_size) return Verdict::stale_size;
    return Verdict::sound;
  }
  auto present = comic_packages_present(path);
  if (present) return *present ? Verdict::sound : Verdict::broken;
  // A packages folder that cannot be read now may be readable later; a manifest that is invalid stays so.
  return present.error().kind() == LibraryError::Kind::Io ? Verdict::unknown : Verdict::broken;
}

// Removes the publication's folder when it is a real folder strictly inside the library; false to skip.
bool remove_publication_folder(const fs::path& folder, const fs::path& canonical_library) {
  std::error_code ec;
  auto status = fs::symlink_status(folder, ec);
  if (status.type() == fs::file_type::not_found) return true;
  if (ec) return false;
  // A link in place of the folder is never followed into a recursive delete.
  if (!fs::is_directory(status)) return false;
  auto canonical = fs::canonical(folder, ec);
  if (ec) return false;
  if (canonical == canonical_library || !is_within_folder(canonical, canonical_library)) return false;
  fs::remove_all(canonical, ec);
  return !ec;
}

// The publications judged at a time: the check holds one batch's paths whatever the library.
constexpr std::size_t JUDGED_AT_A_TIME = 2048;

struct ResourceCheckPlan {
  fs::path library;
  fs::path canonical_library;
  VerifyPlan publications;
};

LibraryResult<ResourceCheckPlan> plan_resource_check(const AppState& state) {
  std::error_code ec;
  ResourceCheckPlan plan;
  plan.library = library_folder(state);
  plan.canonical_library = fs::canonical(plan.library, ec);
  if (ec) return LibraryError::io(ec);
  auto publications = plan_publications_to_verify(state);
  if (!publications) return publications.error();
  plan.publications = std::move(*publications);
  return plan;
}

LibraryResult<std::uint64_t> judge_batch(const AppState& state, const ResourceCheckPlan& plan,
                                         const std::vector<PublicationToVerify>& publications,
                                         const RefreshPageNoteImages& refresh_note_images);

LibraryResult<std::uint64_t> run_resource_check(const AppState& state, const ResourceCheckPlan& plan,
                                                const RefreshPageNoteImages& refresh_note_images) {
  std::uint64_t marked = 0;
  for (std::int64_t after = 0;;) {
    auto batch = publications_to_verify_after(state, plan.publications, after, JUDGED_AT_A_TIME);
    if (!batch) return batch.error();
    if (batch->next_after == after) return marked;
    after = batch->next_after;
    auto judged = judge_batch(state, plan, batch->publications, refresh_note_images);
    if (!judged) return judged.error();
    marked += *judged;
  }
}

LibraryResult<std::uint64_t> judge_batch(const AppState& state, const ResourceCheckPlan& plan,
                                         const std::vector<PublicationToVerify>& publications,
                                         const RefreshPageNoteImages& refresh_note_images) {
  const fs::path& library = plan.library;
  const fs::path& canonical_library = plan.canonical_library;
  std::uint64_t marked = 0;
  for (const auto& publication : publications) {
    auto path = join_data_root(state.data_root, publication.managed_relative_path);
    if (!path || !path->has_parent_path()) continue;
    const fs::path folder = path->parent_path();
    // A file directly in the library folder has no folder of its own to judge or remove.
    if (folder == library || !is_within_folder(folder, library)) continue;
    Verdict verdict = judge_managed_file(*path, publication.format, publication.size_bytes);
    if (verdict == Verdict::sound && leads_outside_library(*path, folder, canonical_library)) verdict = Verdict::outside;
    if (verdict == Verdict::sound || verdict == Verdict::unknown) continue;

    auto shared = is_managed_path_shared(state, publication.publication_id, folder);
    if (!shared) return shared.error();
    if (*shared) continue;
    auto claim = claim_publications_for_edit(state, {publication.publication_id});
    if (!claim) continue;  // open in the reader, being modified or exported
    if (refresh_note_images && !refresh_note_images(state, publication.publication_id)) continue;
    std::optional<std::string> removed;
    if (verdict == Verdict::broken) {
      if (!remove_publication_folder(folder, canonical_library)) continue;
      removed = folder.lexically_relative(state.data_root).generic_string();
    }
    if (auto done = mark_asset_unavailable(state, publication.publication_id, removed); !done) return done.error();
    ++marked;
  }
  return marked;
}

}  // namespace

LibraryResult<ResourceCheckRun> begin_resource_check(const AppState& state, RefreshPageNoteImages refresh_note_images) {
  auto plan = plan_resource_check(state);
  if (!plan) return plan.error();
  return ResourceCheckRun([state, plan = std::move(*plan), refresh = std::move(refresh_note_images)] {
    return run_resource_check(state, plan, refresh);
  });
}

LibraryResult<std::uint64_t> clean_up_library_resources(const AppState& state,
                                                        const RefreshPageNoteImages& refresh_note_images) {
  auto run = begin_resource_check(state, refresh_note_images);
  if (!run) return run.error();
  return (*run)();
}

LibraryResult<std::uint64_t> clean_up_library_resources(const AppState& state) {
  return clean_up_library_resources(state, nullptr);
}

}  // namespace brelm
