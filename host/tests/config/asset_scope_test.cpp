// The asset protocol's scope on real folders: what the page may load by path and what it never gets, whatever the
// spelling of the path (dot segments, percent forms, symlinks) and whatever kind of file lies there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/asset_scope.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

namespace fs = std::filesystem;

// Checks decisions of the asset scope matcher against files that really exist, since links, file
// kinds and missing files can only be judged on disk. Each fixture builds a temporary data folder;
// a request goes, where spelling matters, through asset_request_path for decoding and then through
// decide, which gives either a resolved path or a refusal reason. Members are initialised in
// declared order, each path from the one before, so the matcher exists before the constructor body
// writes a single file. Two tests at the end need no files, as they check only the pattern matcher
// and the decoder on plain text.
struct Scope {
  test::TempDir dir{"scope"};
  fs::path local = dir.path() / "share";
  fs::path root = local / "Brelm-Reader";
  ScopeVariables vars{local, local / "app.brelm.reader"};
  AssetScopeMatcher matcher{configured_asset_scope(), vars};

  Scope() {
    // The first six files lie in served folders and the other nine must be refused. The three
    // stray database files sit inside the served library, so their name alone can refuse them,
    // while the top-level ones are refused by their place.
    for (const char* rel : {"library/p1/cover.png", "library/p1/.comic-page-cache/0001.webp", "cloud-covers/c.jpg",
                            "reader-avatars/a.png", "reader-notes/images/n.png", "reading-statistics/covers/s.png",
                            "reader.sqlite3", "reader.sqlite3-wal", "reader.sqlite3-shm",
                            "library/p1/stray.sqlite3", "library/p1/stray.sqlite3-wal", "library/p1/stray.sqlite3-shm",
                            "cloud-transfers/t.png", "online-import-staging/o.png", "reader-notes/other.png"}) {
      test::write_file(root / rel, "x");
    }
    test::write_file(vars.app_local_data / "old.db", "x");
  }
  AssetDecision decide(const fs::path& p) const { return matcher.decide(p); }
};

TEST(config_asset_scope, serves_the_five_folders_at_any_depth_including_dot_folders) {
  Scope s;
  for (const char* rel : {"library/p1/cover.png", "library/p1/.comic-page-cache/0001.webp", "cloud-covers/c.jpg",
                          "reader-avatars/a.png", "reader-notes/images/n.png", "reading-statistics/covers/s.png"}) {
    auto d = s.decide(s.root / rel);
    ASSERT_TRUE(d.path) << rel;
    // The decision carries the resolved path, so the expected value is made canonical too; a
    // temporary folder reached through a link would otherwise compare unequal.
    EXPECT_EQ(*d.path, fs::canonical(s.root / rel));
  }
}

TEST(config_asset_scope, refuses_the_database_its_journals_and_the_other_folders) {
  Scope s;
  // The reason matters as much as the refusal: outside_scope means no allowed folder holds the
  // file, denied means an allowed folder does but a deny pattern hits it. none.png is never
  // written, which gives not_found although its place is allowed.
  const std::pair<const char*, AssetRefusal> cases[] = {
      {"reader.sqlite3", AssetRefusal::outside_scope},          {"reader.sqlite3-wal", AssetRefusal::outside_scope},
      {"reader.sqlite3-shm", AssetRefusal::outside_scope},      {"library/p1/stray.sqlite3", AssetRefusal::denied},
      {"library/p1/stray.sqlite3-wal", AssetRefusal::denied},   {"library/p1/stray.sqlite3-shm", AssetRefusal::denied},
      {"cloud-transfers/t.png", AssetRefusal::outside_scope},   {"online-import-staging/o.png", AssetRefusal::outside_scope},
      {"reader-notes/other.png", AssetRefusal::outside_scope},  {"library/p1/none.png", AssetRefusal::not_found},
  };
  for (const auto& [rel, refusal] : cases) {
    auto d = s.decide(s.root / rel);
    EXPECT_FALSE(d.path) << rel;
    EXPECT_EQ(d.refusal, refusal) << rel;
  }
  EXPECT_FALSE(s.decide(s.vars.app_local_data / "old.db").path);
}

TEST(config_asset_scope, dot_segments_and_percent_forms_are_resolved_before_matching) {
  Scope s;
  const std::string lib = (s.root / "library").string();
  // Climbing from library/p1 by two dot segments ends at the data root, so the second form names
  // root/reader.sqlite3 while its text still begins with the served folder. The percent forms hide
  // the dots, the slash or both.
  for (const std::string& uri : {lib + "/../reader.sqlite3", lib + "/p1/../../reader.sqlite3",
                                 lib + "/%2e%2e/reader.sqlite3", lib + "/%2E%2E%2Freader.sqlite3",
                                 lib + "%2F..%2F..%2Freader.sqlite3"}) {
    auto path = asset_request_path("/" + uri);
    // Decoding must succeed here, because it does not reject dot segments itself; the refusal has
    // to come from decide.
    ASSERT_TRUE(path) << uri;
    EXPECT_FALSE(s.decide(*path).path) << uri;
  }
  // The opposite case, a wholly legitimate file in percent form. substr(1) drops the leading slash
  // of the folder because %2F already stands for it, so /t/library becomes
  // /%2Ft/library%2Fp1%2Fcover%2Epng.
  auto encoded = asset_request_path("/" + std::string("%2F") + lib.substr(1) + "%2Fp1%2Fcover%2Epng");
  ASSERT_TRUE(encoded);
  EXPECT_TRUE(s.decide(*encoded).path);
}

TEST(config_asset_scope, symlinks_are_judged_by_their_target) {
  Scope s;
  test::write_file(s.dir.path() / "outside.png", "secret");
  // All four links have allowed names inside library, so a check of the requested path alone would
  // serve every one of them.
  fs::create_symlink(s.dir.path() / "outside.png", s.root / "library/p1/out.png");
  fs::create_symlink(s.root / "reader.sqlite3", s.root / "library/p1/db.png");
  // Here the link is a folder in the middle of the path: library/staging/o.png leads to
  // online-import-staging/o.png, a file that exists but lies outside the scope.
  fs::create_directory_symlink(s.root / "online-import-staging", s.root / "library/staging");
  fs::create_symlink(s.root / "library/p1/cover.png", s.root / "library/p1/same.png");
  EXPECT_FALSE(s.decide(s.root / "library/p1/out.png").path);
  EXPECT_FALSE(s.decide(s.root / "library/p1/db.png").path);
  EXPECT_FALSE(s.decide(s.root / "library/staging/o.png").path);
  EXPECT_TRUE(s.decide(s.root / "library/p1/same.png").path);  // a link that stays inside the scope is served
}

TEST(config_asset_scope, a_served_folder_made_a_link_later_is_followed) {
  Scope s;  // the matcher exists before the folder moves
  test::write_file(s.dir.path() / "moved/p1/cover.png", "x");
  // The folder has to go first, as a link cannot be created over an existing name.
  fs::remove_all(s.root / "cloud-covers");
  fs::create_directory_symlink(s.dir.path() / "moved", s.root / "cloud-covers");
  // Both the path through the link and the target's own path are served, so a link standing for
  // the served folder itself moves the scope with it. A link further down, as in the test before,
  // does not.
  EXPECT_TRUE(s.decide(s.root / "cloud-covers/p1/cover.png").path);
  EXPECT_TRUE(s.decide(s.dir.path() / "moved/p1/cover.png").path);
}

TEST(config_asset_scope, refuses_folders_pipes_and_relative_paths) {
  Scope s;
  // The name and folder of the pipe are allowed, so only its file kind can refuse it. Opening a
  // pipe to read can block until a writer comes.
  ASSERT_EQ(::mkfifo((s.root / "library/p1/pipe.png").c_str(), 0600), 0);
  EXPECT_EQ(s.decide(s.root / "library/p1/pipe.png").refusal, AssetRefusal::not_regular_file);
  EXPECT_EQ(s.decide(s.root / "library/p1").refusal, AssetRefusal::not_regular_file);
  // The same file is served by its absolute path; a relative one is not completed with the data
  // root.
  EXPECT_FALSE(s.decide("library/p1/cover.png").path);
}

TEST(config_asset_scope, the_data_folder_name_is_literal_not_a_pattern) {
  test::TempDir dir("lit");
  ScopeVariables vars{dir.path() / "a*b", dir.path() / "a*b/id"};
  AssetScopeMatcher matcher(configured_asset_scope(), vars);
  // Both files exist, so the refusal of aXb cannot come from a missing file. If the star in the
  // folder name a*b were read as a wildcard, aXb would match as well.
  test::write_file(dir.path() / "aXb/Brelm-Reader/library/c.png", "x");
  test::write_file(dir.path() / "a*b/Brelm-Reader/library/c.png", "x");
  EXPECT_FALSE(matcher.decide(dir.path() / "aXb/Brelm-Reader/library/c.png").path);
  EXPECT_TRUE(matcher.decide(dir.path() / "a*b/Brelm-Reader/library/c.png").path);
}

TEST(config_asset_scope, deny_wins_over_allow) {
  test::TempDir dir("deny");
  ScopeVariables vars{dir.path(), dir.path() / "id"};
  // The allow pattern covers everything below id, so the two database files match both lists and
  // deny must win. x.db.png is served because the deny pattern has to reach the end of the name.
  AssetScope scope{{"$APPLOCALDATA/**/*"}, {"$APPLOCALDATA/**/*.db", "$APPLOCALDATA/**/*.sqlite"}};
  AssetScopeMatcher matcher(scope, vars);
  for (const char* rel : {"id/a.png", "id/x/y/old.db", "id/top.sqlite", "id/x.db.png"}) test::write_file(dir.path() / rel, "x");
  EXPECT_TRUE(matcher.decide(dir.path() / "id/a.png").path);
  EXPECT_TRUE(matcher.decide(dir.path() / "id/x.db.png").path);
  EXPECT_EQ(matcher.decide(dir.path() / "id/x/y/old.db").refusal, AssetRefusal::denied);
  EXPECT_EQ(matcher.decide(dir.path() / "id/top.sqlite").refusal, AssetRefusal::denied);
}

TEST(config_asset_scope, pattern_matching) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"/r/library/a.png", "/r/library/**/*", true},       {"/r/library/x/y/a.png", "/r/library/**/*", true},
      {"/r/library/.cache/a.png", "/r/library/**/*", true}, {"/r/library", "/r/library/**/*", false},
      {"/r/libraryx/a.png", "/r/library/**/*", false},     {"/r/a.db", "/r/**/*.db", true},
      {"/r/a.db.png", "/r/**/*.db", false},                {"/r/x/.db", "/r/**/*.db", true},
      {"/r/a.sqlite3-wal", "/r/**/*.sqlite3-wal", true},   {"/r/a/b", "/r/*", false},
  };
  for (const auto& [path, pattern, expected] : cases) {
    EXPECT_EQ(path_matches_pattern(path, pattern), expected) << path << " ~ " << pattern;
  }
}

TEST(config_asset_scope, request_path_decoding) {
  EXPECT_EQ(asset_request_path("/%2Fhome%2Fu%2Fa%20b.png"), fs::path("/home/u/a b.png"));
  // Three escaped bytes join into one UTF-8 character, so decoding works on bytes, not on
  // characters.
  EXPECT_EQ(asset_request_path("/home/u/%E4%B9%A6.png"), fs::path("/home/u/书.png"));
  // A zero byte would end the path early in a C file call, so the whole request is refused.
  EXPECT_FALSE(asset_request_path("/home/u/a%00.png"));
  // A bad or cut-off escape refuses the request instead of passing through as literal text.
  EXPECT_FALSE(asset_request_path("/home/u/a%zz.png"));
  EXPECT_FALSE(asset_request_path("/home/u/a%2"));
  EXPECT_FALSE(asset_request_path("relative%2Fa.png"));
}

}  // namespace
}  // namespace brelm
