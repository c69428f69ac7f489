// The content tests' library fixture.
#include "content_fixture.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "db/library_database.hpp"
#include "db/migrate_database.hpp"
#include "platform/crypto.hpp"

namespace brelm::test {
namespace fs = std::filesystem;

// Sets up a library on disk that content tests can load from: a database brought to its schema, a
// library folder, and publications made of real files plus their rows. The state is created from
// the temporary directory's path, so `dir_` has to stay declared before `state_`. Migration comes
// before any add_record call, which inserts into the tables it creates. add_book and add_comic
// write their files first and then share add_record for the rows. A failed migration is reported
// with ADD_FAILURE because the fatal ASSERT macros return from the function and cannot be used in
// a constructor.
ContentLibrary::ContentLibrary() : state_(create_app_state(dir_.path() / "Brelm-Reader")) {
  auto migrated = migrate_database(state_);
  if (!migrated) ADD_FAILURE() << library_error_message(migrated.error());
  fs::create_directories(library());
}

// The fixture still owns the temporary directory, so the returned state should not be used after
// the fixture is gone.
AppState ContentLibrary::restarted() const { return create_app_state(state_.data_root); }

// The ASSERT macros end only this function: on a failure add_book and add_comic still return their
// path, and the test is marked as failed.
void ContentLibrary::add_record(const std::string& id, const std::string& kind, const std::string& format,
                                const std::string& relative, std::int64_t size_bytes) {
  auto db = open_connection(state_);
  ASSERT_TRUE(db) << library_error_message(db.error());
  const std::string asset = "asset-" + id;
  const std::string now = "2026-01-01T00:00:00Z";
  // The asset row comes first because the publication names it as its source. Its content hash is
  // made from the id, not from the file's bytes, so it cannot be used to check the file.
  auto a = db->execute(
      "INSERT INTO asset (id, content_hash, managed_relative_path, size_bytes, mime_type, state, created_at) "
      "VALUES (?1, ?2, ?3, ?4, 'application/octet-stream', 'ready', ?5)",
      asset, sha256_hex(id), relative, size_bytes, now);
  ASSERT_TRUE(a) << library_error_message(a.error());
  auto p = db->execute(
      "INSERT INTO publication (id, publication_type, format, title, source_asset_id, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)",
      id, kind, format, "Title " + id, asset, now);
  ASSERT_TRUE(p) << library_error_message(p.error());
}

fs::path ContentLibrary::add_book(const std::string& id, const std::string& format, const std::string& bytes,
                                  const std::string& kind) {
  std::string ext = format;
  // std::tolower is undefined for negative values, hence the cast to unsigned char.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The counter gives each call its own folder, even when an id is used twice.
  const std::string folder = sha256_hex(id + std::to_string(++counter_));
  const std::string relative = "library/" + folder + "/source." + ext;
  write_file(state_.data_root / relative, bytes);
  add_record(id, kind, format, relative, static_cast<std::int64_t>(bytes.size()));
  return state_.data_root / relative;
}

fs::path ContentLibrary::add_comic(const std::string& id, const std::vector<std::vector<ComicPageSpec>>& volumes) {
  const fs::path folder = library() / sha256_hex("comic" + id);
  fs::create_directories(folder / "volumes");
  ComicManifest manifest;
  manifest.title = "Comic " + id;
  for (std::size_t v = 0; v < volumes.size(); ++v) {
    // A package is named after the hash of its finished bytes, so it is written under a temporary
    // name, hashed, and then renamed, which frees that name for the next volume.
    const fs::path staged = folder / "volumes" / "staged.cbz";
    write_stored_zip(staged, volumes[v]);
    ComicPackage package;
    package.title = "Volume " + std::to_string(v + 1);
    package.sha256 = sha256_hex(read_file(staged));
    package.size_bytes = fs::file_size(staged);
    // Pages keep the order of the entries; 100 and 150 are fixed and not read from the page bytes.
    for (const auto& page : volumes[v])
      package.pages.push_back({page.entry, sha256_hex(page.bytes), page.bytes.size(), 100, 150});
    fs::rename(staged, folder / "volumes" / (package.sha256 + ".cbz"));
    manifest.packages.push_back(std::move(package));
  }
  write_file(folder / "manifest.json", comic_manifest_bytes(manifest));
  // No size is passed, so the asset row says 1 byte whatever the manifest's length.
  add_record(id, "comic", "DIR", "library/" + folder.filename().string() + "/manifest.json");
  manifest_ = manifest;
  return folder / "manifest.json";
}

void write_stored_zip(const fs::path& path, const std::vector<ComicPageSpec>& entries) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_set_options(a, "zip:compression=store");
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const auto& spec : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname_utf8(e, spec.entry.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // The entry's size has to be set before its header is written.
    archive_entry_set_size(e, static_cast<la_int64_t>(spec.bytes.size()));
    archive_write_header(a, e);
    archive_write_data(a, spec.bytes.data(), spec.bytes.size());
    archive_entry_free(e);
  }
  // Closing writes the ZIP's central directory; add_comic hashes and measures the file right after
  // this function returns, so it must be complete by then.
  archive_write_close(a);
  archive_write_free(a);
}

void set_mtime(const fs::path& path, std::int64_t seconds) {
  auto sys = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
  // The file clock may count from another epoch than 1970, so the time is converted and not passed
  // on as a bare number.
  fs::last_write_time(path, std::chrono::file_clock::from_sys(sys));
}

void write_sparse(const fs::path& path, std::uint64_t size) {
  fs::create_directories(path.parent_path());
  { std::ofstream out(path, std::ios::binary); }
  fs::resize_file(path, size);
}

}  // namespace brelm::test
