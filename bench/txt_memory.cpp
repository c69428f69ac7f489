// Peak memory of opening a large TXT book in the host: for a 250 MB novel in UTF-8 and in GB18030, a fresh process
// (this program started again) builds a library with the book, then answers "get_publication_content" as the
// command does, and reports how far its peak resident set rose above where it stood before the call. The same is
// measured for the record path (the record built, then written as a JSON tree), the way the answer was written
// before, as the yardstick. The aim: a peak under twice the file size plus a small constant.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "content/content_service.hpp"
#include "core/json/json_text.hpp"
#include "core/json/record_io.hpp"
#include "db/library_database.hpp"
#include "db/migrate_database.hpp"
#include "novel_writer.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t FILE_BYTES = 250'000'000;

// A line of /proc/self/status in bytes ("VmRSS", "VmHWM").
std::uint64_t status_bytes(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::strtoull(line.c_str() + std::strlen(key) + 1, nullptr, 10) * 1024;
  return 0;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "txt_memory: %s\n", what);
  std::exit(1);
}

// Child: the library around `book`, then one answer; prints the rise of the peak above the resident set before.
int measure(const fs::path& book, const std::string& way) {
  char pattern[] = "/tmp/brelm-bench-txtmem-XXXXXX";
  if (!mkdtemp(pattern)) fail("no temporary folder");
  const fs::path root = fs::path(pattern) / "Brelm-Reader";
  brelm::AppState state = brelm::create_app_state(root);
  if (!brelm::migrate_database(state)) fail("migration failed");
  const fs::path relative = "library/book/source.txt";
  fs::create_directories(root / relative.parent_path());
  fs::create_hard_link(book, root / relative);
  {
    auto db = brelm::open_connection(state);
    if (!db) fail("no database");
    if (!db->execute("INSERT INTO asset (id, content_hash, managed_relative_path, size_bytes, mime_type, state, "
                     "created_at) VALUES ('a1', 'h', ?1, 1, 'text/plain', 'ready', '2026-01-01T00:00:00Z')",
                     relative.string()) ||
        !db->execute("INSERT INTO publication (id, publication_type, format, title, source_asset_id, created_at, "
                     "updated_at) VALUES ('b1', 'ebook', 'TXT', 'Novel', 'a1', '2026-01-01T00:00:00Z', "
                     "'2026-01-01T00:00:00Z')"))
      fail("no publication");
  }
  // Writing 5 resets the peak to the present resident set.
  std::ofstream("/proc/self/clear_refs") << "5";
  const std::uint64_t before = status_bytes("VmRSS:");
  std::size_t answer_bytes = 0;
  if (way == "answer") {
    auto answer = brelm::publication_content_json(state, "b1");
    if (!answer) fail("the answer failed");
    answer_bytes = answer->size();
  } else {
    auto record = brelm::load_publication_content(state, "b1");
    if (!record) fail("the record failed");
    answer_bytes = brelm::to_json_text(brelm::write_record(*record)).size();
  }
  const std::uint64_t peak = status_bytes("VmHWM:");
  std::printf("%llu %zu\n", static_cast<unsigned long long>(peak - before), answer_bytes);
  std::error_code ignored;
  fs::remove_all(pattern, ignored);
  return 0;
}

std::pair<double, std::size_t> run_child(const fs::path& book, const char* way) {
  // popen runs a shell, whose own /proc/self/exe is the shell: the program's path is read here.
  const std::string command = "'" + fs::read_symlink("/proc/self/exe").string() + "' --child '" + book.string() + "' " + way;
  FILE* child = ::popen(command.c_str(), "r");
  if (!child) fail("no child");
  unsigned long long rise = 0;
  std::size_t answer = 0;
  const int read = std::fscanf(child, "%llu %zu", &rise, &answer);
  if (::pclose(child) != 0 || read != 2) fail("the child failed");
  return {static_cast<double>(rise), answer};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return measure(argv[2], argv[3]);

  char pattern[] = "/tmp/brelm-bench-txtbooks-XXXXXX";
  if (!mkdtemp(pattern)) fail("no temporary folder");
  const fs::path folder = pattern;
  std::printf("generating the novels ...\n");
  struct Book {
    const char* name;
    fs::path path;
  } books[] = {{"UTF-8", folder / "utf8.txt"}, {"GB18030", folder / "gb18030.txt"}};
  {
    const std::string utf8 = brelm::bench::NovelWriter().write(FILE_BYTES);
    std::ofstream(books[0].path, std::ios::binary).write(utf8.data(), static_cast<std::streamsize>(utf8.size()));
  }
  {
    // Two-byte gb18030 characters are three bytes in UTF-8: half as much text again for the same file size.
    const std::string text = brelm::bench::NovelWriter().write(FILE_BYTES * 3 / 2);
    std::optional<std::string> encoded = brelm::encode_gb18030(text);
    if (!encoded) fail("the novel has no gb18030 form");
    std::ofstream(books[1].path, std::ios::binary).write(encoded->data(), static_cast<std::streamsize>(encoded->size()));
  }
  constexpr double MIB = 1024.0 * 1024.0;
  std::printf("%-8s %10s %12s %14s %8s %16s %8s\n", "book", "file MiB", "answer MiB", "peak rise MiB", "x file",
              "record path MiB", "x file");
  for (const Book& book : books) {
    const double size = static_cast<double>(fs::file_size(book.path));
    const auto [rise, answer] = run_child(book.path, "answer");
    const auto [old_rise, old_answer] = run_child(book.path, "record");
    if (answer != old_answer) fail("the two ways answer different lengths");
    std::printf("%-8s %10.1f %12.1f %14.1f %8.2f %16.1f %8.2f\n", book.name, size / MIB,
                static_cast<double>(answer) / MIB, rise / MIB, rise / size, old_rise / MIB, old_rise / size);
  }
  std::printf("aim: a peak rise under 2x the file size plus a small constant\n");
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
