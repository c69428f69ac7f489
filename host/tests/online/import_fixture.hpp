// Fixtures of the online-import tests: a migrated library with an in-memory credential store, a recording event
// sink, book files written by the tests (a small EPUB, a ZIP with forged sizes or too many entries), task rows in
// a chosen state, and waiting for the runner.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/host_events.hpp"
#include "db/library_database.hpp"
#include "formats/stored_zip_writer.hpp"
#include "online/import_task_runner.hpp"
#include "online/import_task_store.hpp"
#include "online/online_import_env.hpp"
#include "source_library.hpp"

namespace brelm::test {

// Gives the import tests a library they can run tasks against and the files those tasks download.
// ImportLibrary owns the credential store and the event recorder and lends both to the runs
// through env(), so its destructor waits for the runs before either goes away; the recorder locks
// because runs may emit from other threads. The helpers add, bend and read task rows through the
// database path, and the free functions write books and forge ZIP headers.
class RecordingEvents : public HostEvents {
 public:
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload)});
  }
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mutex_);
    // Answers a copy made under the lock, so a test can walk it while runs go on emitting.
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

struct ImportLibrary : SourceLibrary {
  std::shared_ptr<FlakyCredentialStore> secrets = std::make_shared<FlakyCredentialStore>();
  RecordingEvents events;

  ImportLibrary() { set_online_credential_store(secrets); }
  ~ImportLibrary() {
    // This body runs before the members are destroyed, and env() hands out a plain pointer to
    // events, so a run still going past here would write to a dead object.
    EXPECT_TRUE(wait_for_import_runs_idle(std::chrono::seconds(60)));
    set_online_credential_store(nullptr);
  }

  OnlineImportEnv env() { return OnlineImportEnv{state, &events, secrets}; }

  std::string add_task(const std::optional<std::string>& source_id, const std::string& kind,
                       const boost::json::value& ref, std::optional<std::uint64_t> size = std::nullopt) {
    auto t = insert_import_task(db_path(), source_id, kind, ref, size, std::nullopt, std::nullopt);
    // EXPECT, not ASSERT: a fatal gtest assertion returns without a value, which a method
    // answering a string cannot do.
    EXPECT_TRUE(t) << (t ? "" : t.error().detail());
    return t ? t->id : std::string();
  }

  // Writes columns of a task directly, as a stop at that point would have left them.
  void force(const std::string& id, const std::string& assignments) {
    auto db = LibraryDatabase::open(db_path());
    ASSERT_TRUE(db);
    auto done = db->execute("UPDATE online_import_task SET " + assignments + " WHERE id = ?1", id);
    ASSERT_TRUE(done) << done.error().detail();
  }

  std::int64_t count(const std::string& sql) {
    auto db = LibraryDatabase::open(db_path());
    auto n = db->query_optional(sql, [](const Row& r) { return r.integer(0); });
    // A failed query or no row gives -1, so it cannot pass for a count of 0.
    return n && *n ? **n : -1;
  }

  OnlineImportTaskRecord task(const std::string& id) {
    auto t = get_import_task(db_path(), id);
    EXPECT_TRUE(t);
    return t ? *t : OnlineImportTaskRecord{};
  }

  std::optional<std::string> error_key_of(const std::string& id) {
    auto db = LibraryDatabase::open(db_path());
    auto k = db->query_optional("SELECT error_key FROM online_import_task WHERE id = ?1",
                                [](const Row& r) { return r.optional_text(0); }, id);
    // No row, a failed query and a NULL key all come back as nullopt.
    return k && *k ? **k : std::nullopt;
  }
};

// A ZIP of stored entries.
inline void write_stored_zip(const std::filesystem::path& path,
                             const std::vector<std::pair<std::string, std::string>>& entries) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  StoredZipWriter zip(fd);
  for (const auto& [name, data] : entries) {
    ASSERT_TRUE(zip.begin_entry(name, data.size()));
    ASSERT_TRUE(zip.write(data));
    ASSERT_TRUE(zip.end_entry());
  }
  ASSERT_TRUE(zip.finish());
  ::close(fd);
}

// A small EPUB; `filler` bytes of chapter text make it as large as a test needs.
inline void write_epub(const std::filesystem::path& path, const std::string& title, std::size_t filler = 0) {
  // The mimetype entry comes first, as the EPUB container format asks; the title goes into the XML
  // unescaped, so it must hold no markup characters.
  write_stored_zip(
      path, {{"mimetype", "application/epub+zip"},
             {"META-INF/container.xml",
              "<?xml version=\"1.0\"?><container xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
              "<rootfiles><rootfile full-path=\"OPS/p.opf\"/></rootfiles></container>"},
             {"OPS/p.opf", "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" "
                           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><metadata><dc:title>" +
                               title + "</dc:title><dc:creator>Someone</dc:creator></metadata><manifest/></package>"},
             {"OPS/filler.txt", std::string(filler, 'x')}});
}

// Sets the uncompressed size that both headers of entry `name` declare.
inline void forge_zip_size(const std::filesystem::path& path, const std::string& name, std::uint32_t size) {
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    // Little-endian, as ZIP headers are: 4096 (0x1000) becomes the bytes 00 10 00 00.
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  for (std::size_t at = 0; (at = bytes.find("PK", at)) != std::string::npos; ++at) {
    // A local header keeps the size at offset 22 and its name at 30; in the central directory
    // header below they are at 24 and 46. Checking the name leaves other entries alone.
    if (bytes.compare(at, 4, "PK\x03\x04", 4) == 0 && bytes.compare(at + 30, name.size(), name) == 0)
      put32(at + 22, size);
    if (bytes.compare(at, 4, "PK\x01\x02", 4) == 0 && bytes.compare(at + 46, name.size(), name) == 0)
      put32(at + 24, size);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace brelm::test
