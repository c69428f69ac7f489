// Crash consistency: a child process works through the commands that write (book and comic imports, notes, page
// notes with their images, reading positions, cover changes, publication exports) on one data root while the test
// kills it with SIGKILL at pseudo-random moments; every tenth round starts a new data root so that kills also land
// in the migrations. After each kill a restart runs the start-up recovery, and the data root must hold:
// `integrity_check` ok, every listed publication's stored file on disk, no staging folder or temporary file left,
// and every note, position and book the child saw saved still there. Each kill point is reported with its moment
// and the step it cut.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "app/dispatch_harness.hpp"
#include "app/import_wiring.hpp"
#include "commands/command_helpers.hpp"
#include "content/resource_check.hpp"
#include "db/library_database.hpp"
#include "db/migrate_database.hpp"
#include "formats/import_staging.hpp"
#include "platform/images.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

constexpr int KILL_POINTS = 110;
constexpr int ROUNDS_PER_CHILD = 40;  // more than any child reaches before its kill

std::string png_bytes(std::uint8_t shade) {
  Image image{24, 32, 3, std::vector<std::uint8_t>(24 * 32 * 3, shade)};
  return *encode_png(image, PngEffort::Fast);
}

json::array byte_array(const std::string& bytes) {
  json::array out;
  for (unsigned char c : bytes) out.push_back(c);
  return out;
}

// What the child tells the test, one line per write so a kill never leaves half a line: "begin <step>" before a
// command, "saved <kind> <key> <value>" once its answer came back.
class Acks {
 public:
  explicit Acks(int fd) : fd_(fd) {}
  void say(const std::string& line) const {
    const std::string text = line + "\n";
    (void)!::write(fd_, text.data(), text.size());
  }

 private:
  int fd_;
};

json::object text_note(const std::string& id, const std::string& publication) {
  return {{"id", id},          {"publicationId", publication}, {"publicationType", "ebook"}, {"format", "TXT"},
          {"publicationTitle", "Rain"}, {"publicationAuthor", ""}, {"annotationKind", "note"}, {"targetKind", "text"},
          {"locatorJson", R"J({"offset":12,"progression":0.25})J"}, {"quoteText", "下雨了"},
          {"noteText", "kept " + id}, {"tags", json::array{"雨"}}, {"color", "yellow"}};
}

// The child: the library's own commands through the dispatcher, as the windows call them.
[[noreturn]] void run_workload(const fs::path& data_root, int fd, int child, int rounds) {
  Acks acks(fd);
  AppState state = create_app_state(data_root);
  acks.say("begin migration");
  if (!migrate_database(state)) ::_exit(3);
  acks.say("saved migration - -");
  wire_import_services();
  test::Harness h;
  h.dispatcher.managed().manage_state(state);
  h.dispatcher.managed().manage_worker(*new_reader_api_client());
  const fs::path incoming = data_root / "incoming";
  // Exports go outside the library, to a folder granted the way a folder dialog grants one.
  const fs::path exports = data_root.parent_path() / "exports";
  fs::create_directories(exports);
  set_path_grant_check([exports](const fs::path& p) { return p == exports; });
  const auto call = [&](const std::string& step, const std::string& name, const json::object& args) {
    acks.say("begin " + step);
    auto reply = h.call(name, json::serialize(args));
    if (!reply || !reply->ok) {
      if (std::getenv("CRASH_KILL_VERBOSE")) std::fprintf(stderr, "%s: %s\n", step.c_str(), reply ? reply->body.c_str() : "-");
      return json::value();
    }
    return json::parse(reply->body);
  };
  for (int round = 0; round < rounds; ++round) {
    const std::string tag = std::to_string(child) + "-" + std::to_string(round);
    // A book of its own text each round, so every import is new.
    const fs::path book = incoming / ("rain-" + tag + ".txt");
    test::write_file(book, "第一章 雨 " + tag + "\n下雨了。" + std::string(20000, 'x') + "\n第二章 晴\n天晴了。\n");
    json::value imported = call("import book " + tag, "import_books", {{"paths", json::array{book.string()}}});
    if (!imported.is_array() || imported.at(0).at("status") != "imported") continue;
    const std::string id(imported.at(0).at("publication").at("id").as_string());
    acks.say("saved book " + id + " -");

    const double progression = 0.1 + 0.01 * round;
    json::object progress{{"publicationId", id},
                          {"locatorJson", R"J({"offset":40,"progression":)J" + std::to_string(progression) + "}"},
                          {"progression", progression}};
    if (!call("progress " + tag, "save_reading_progress", {{"input", progress}}).is_null()) continue;
    acks.say("saved progress " + id + " " + std::to_string(progression));

    const std::string note_id = "note-" + tag;
    if (call("note " + tag, "save_reader_note", {{"input", text_note(note_id, id)}}).is_object())
      acks.say("saved note " + note_id + " -");

    json::object cover{{"publicationId", id}, {"bytes", byte_array(png_bytes(static_cast<std::uint8_t>(round)))},
                       {"mimeType", "image/png"}, {"coverSource", "USER_CUSTOM"}};
    if (!call("cover " + tag, "save_publication_cover", cover).is_null()) acks.say("saved cover " + id + " -");

    if (call("export " + tag, "start_publication_export", {{"publicationId", id}, {"directory", exports.string()}})
            .is_string()) {
      for (int wait = 0; wait < 400; ++wait) {
        auto status = h.call("get_publication_export_status");
        if (status && status->body.find("\"DONE\"") != std::string::npos) {
          acks.say("saved export " + id + " -");
          break;
        }
        if (status && status->body.find("COPYING") == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }

    if (round % 2 == 0) {
      // A comic folder of two pages, and a page note whose image is cut from the stored page.
      const fs::path comic = incoming / ("comic-" + tag);
      test::write_file(comic / "001.png", png_bytes(40));
      test::write_file(comic / "002.png", png_bytes(90));
      json::value comics = call("comic " + tag, "import_comic_directories", {{"paths", json::array{comic.string()}}});
      if (comics.is_array() && comics.at(0).at("status") == "imported") {
        const std::string comic_id(comics.at(0).at("publication").at("id").as_string());
        acks.say("saved book " + comic_id + " -");
        json::object page = text_note("page-" + tag, comic_id);
        page["publicationType"] = "comic";
        page["format"] = "DIR";
        page["targetKind"] = "page";
        page["quoteText"] = "";
        page["locatorJson"] = json::serialize(json::object{{"pageIndex", 1}, {"pageCount", 2}});
        if (call("page note " + tag, "save_reader_note", {{"input", page}}).is_object())
          acks.say("saved note page-" + tag + " -");
      }
    }
  }
  acks.say("begin end");
  ::_exit(0);
}

// A workload child and the reading end of what it tells; a pid below 0 when it could not be started.
struct Child {
  pid_t pid = -1;
  int acks = -1;
};

Child start_workload(const fs::path& data_root, int child, int rounds) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    run_workload(data_root, pipe_fds[1], child, rounds);
  }
  ::close(pipe_fds[1]);
  return {pid, pipe_fds[0]};
}

struct KillPoint {
  int index = 0;
  int after_ms = 0;
  std::string step;  // the step the kill cut, or "end" when the child had finished
};

// What the child said before the kill: the last step begun, and what it saw saved.
struct Saved {
  std::string last_step;
  std::set<std::string> books, notes, covers, exports;
  std::map<std::string, double> progress;
  bool migrated = false;
};

void read_acks(int fd, Saved& saved) {
  std::string all;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<std::size_t>(n));
  std::istringstream lines(all);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("begin ", 0) == 0) {
      saved.last_step = line.substr(6);
      continue;
    }
    std::istringstream words(line.substr(6));
    std::string kind, key, value;
    words >> kind >> key >> value;
    if (kind == "migration") saved.migrated = true;
    if (kind == "book") saved.books.insert(key);
    if (kind == "note") saved.notes.insert(key);
    if (kind == "cover") saved.covers.insert(key);
    if (kind == "export") saved.exports.insert(key);
    if (kind == "progress") saved.progress[key] = std::stod(value);
  }
}

// The restart: the start-up steps that recover a data root (the migrations, the staging sweep, the resource
// clean-up), in a child so that no thread of theirs outlives it in this process.
bool restart(const fs::path& data_root) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    AppState state = create_app_state(data_root);
    if (!migrate_database(state)) ::_exit(3);
    remove_stale_staging_folders(data_root / "library");
    remove_stale_temporaries_in(data_root / "reader-notes" / "images");
    (void)clean_up_library_resources(state);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Every problem of the data root after a restart, one line each; empty when it is consistent.
std::vector<std::string> check(const fs::path& data_root, const Saved& saved) {
  std::vector<std::string> problems;
  auto db = LibraryDatabase::open(data_root / "reader.sqlite3");
  if (!db) return {"the database does not open"};
  auto integrity = db->query_row("PRAGMA integrity_check", [](const Row& r) { return r.text(0); });
  if (!integrity || *integrity != "ok") problems.push_back("integrity_check: " + (integrity ? *integrity : "failed"));
  auto files = db->query_rows(
      "SELECT p.id, a.managed_relative_path FROM publication p JOIN asset a ON a.id = p.source_asset_id",
      [](const Row& r) { return std::pair{r.text(0), r.text(1)}; });
  if (!files) return {"the publications cannot be listed"};
  std::set<std::string> listed;
  for (const auto& [id, relative] : *files) {
    listed.insert(id);
    if (!fs::exists(data_root / relative)) problems.push_back("publication " + id + " has no file " + relative);
  }
  for (const auto& id : saved.books)
    if (!listed.count(id)) problems.push_back("saved book " + id + " is gone");
  for (const auto& id : saved.notes) {
    auto n = db->query_row("SELECT COUNT(*) FROM reader_note WHERE id = ?1 AND is_deleted = 0",
                           [](const Row& r) { return r.integer(0); }, id);
    if (!n || *n != 1) problems.push_back("saved note " + id + " is gone");
  }
  for (const auto& [id, progression] : saved.progress) {
    auto p = db->query_row("SELECT MAX(progression) FROM reading_progress WHERE publication_id = ?1",
                           [](const Row& r) { return r.optional_real(0).value_or(-1.0); }, id);
    if (!p || *p + 1e-9 < progression) problems.push_back("saved position of " + id + " is gone");
  }
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(data_root.parent_path(), ec);
       !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && it->path().parent_path() == data_root / "library" && is_staging_folder_name(name))
      problems.push_back("staging left: " + it->path().string());
    if (name.find(".tmp-") != std::string::npos) problems.push_back("temporary left: " + it->path().string());
  }
  return problems;
}

// Without a kill every step of the workload answers, so the kill points below cut real work.
TEST(crash_kill, the_workload_runs_every_step_to_its_end) {
  test::TempDir dir("crash-whole");
  const fs::path data_root = dir / "Brelm-Reader";
  fs::create_directories(data_root);
  const Child child = start_workload(data_root, 0, 2);
  ASSERT_GE(child.pid, 0);
  Saved saved;
  read_acks(child.acks, saved);
  ::close(child.acks);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(saved.last_step, "end");
  EXPECT_EQ(saved.books.size(), 3u);  // two books and one comic
  EXPECT_EQ(saved.notes.size(), 3u);  // two text notes and one page note
  EXPECT_EQ(saved.progress.size(), 2u);
  EXPECT_EQ(saved.covers.size(), 2u);
  EXPECT_EQ(saved.exports.size(), 2u);
  EXPECT_EQ(check(data_root, saved), std::vector<std::string>{});
}

TEST(crash_kill, every_kill_point_leaves_a_consistent_library_with_nothing_saved_lost) {
  test::TempDir dir("crash");
  std::mt19937 rng(20261215);
  std::vector<KillPoint> points;
  int failures = 0;
  fs::path data_root;
  Saved saved;  // of the present data root, over all its children
  for (int k = 0; k < KILL_POINTS; ++k) {
    if (k % 10 == 0) {
      data_root = dir / ("root-" + std::to_string(k / 10)) / "Brelm-Reader";
      fs::create_directories(data_root);
      saved = Saved{};
    }
    // Early in a fresh root the kill lands in the migrations; later anywhere in the rounds.
    const int after_ms = k % 10 == 0 ? static_cast<int>(rng() % 40) : 30 + static_cast<int>(rng() % 900);
    const Child child = start_workload(data_root, k, ROUNDS_PER_CHILD);
    ASSERT_GE(child.pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    read_acks(child.acks, saved);
    ::close(child.acks);

    KillPoint point{k, after_ms, saved.last_step};
    points.push_back(point);
    std::vector<std::string> problems;
    if (!restart(data_root)) problems.push_back("the restart failed");
    if (problems.empty()) problems = check(data_root, saved);
    std::printf("kill %3d at %4d ms during \"%s\": %s\n", k, after_ms, point.step.c_str(),
                problems.empty() ? "consistent" : "PROBLEMS");
    for (const auto& p : problems) std::printf("    %s\n", p.c_str());
    failures += problems.empty() ? 0 : 1;
  }
  std::map<std::string, int> by_step;
  for (const auto& p : points) by_step[p.step.substr(0, p.step.find_last_of(' '))]++;
  std::printf("%zu kill points:", points.size());
  for (const auto& [step, n] : by_step) std::printf(" %s %d;", step.c_str(), n);
  std::printf("\n");
  EXPECT_GE(points.size(), 100u);
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace brelm
