// One file imported on two devices at the same moment, through the real import,
// the real sync loop and the loopback server's account: the server keeps one
// publication under the file name, and the device that came second binds its
// book to that one, so every device reads and shelves the book under one cloud
// id.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "db/shelf_memberships.hpp"
#include "db/shelves.hpp"
#include "formats/file_name_key.hpp"
#include "library/import_service.hpp"
#include "platform/crypto.hpp"
#include "support/temp_dir.hpp"
#include "sync_loop_fixture.hpp"

namespace brelm {
namespace {

const std::string BOOK = "One book imported on two devices at once.\n";

class sync_loop_file_names : public sync_loop {
 protected:
  // The other device's import, pushed a moment before this device's first pass.
  void other_device_imports(const std::string& cloud_id, const std::string& bytes) {
    json::object payload{{"title", "Book"},
                         {"contentHash", sha256_hex(bytes)},
                         {"sizeBytes", bytes.size()},
                         {"format", "TXT"},
                         {"publicationType", "ebook"},
                         {"resourceSyncPolicy", "BOOK_FILE"},
                         {"sourceFileName", "Book.txt"},
                         {"sourceFileNameKey", *file_name_key("Book.txt")}};
    json::object mutation{{"entityType", "PUBLICATION"}, {"entityId", cloud_id}, {"payload", payload}};
    json::object body{{"userId", 5}, {"deviceId", "dev-2"}, {"mutations", json::array{mutation}}};
    server().control("device-push", json::serialize(body));
  }
  std::vector<json::object> live(std::string_view kind) {
    std::vector<json::object> out;
    const json::value all = json::parse(server().control("entities", R"({"userId":5})"));
    for (const auto& e : all.as_array())
      if (e.at("entityType").as_string() == kind && !e.at("deleted").as_bool()) out.push_back(e.as_object());
    return out;
  }
};

TEST_F(sync_loop_file_names, the_second_import_of_one_file_binds_to_the_first_and_its_shelf_follows) {
  sign_in();
  engine_.first_sync = default_first_sync_store();  // the refusal starts the first sync again, as in the app
  test::TempDir sources{"file-name-race"};
  test::write_file(sources.path() / "Book.txt", BOOK);
  auto shelf = insert_shelf(state().database_path, "周末", "ebook", "books", "#5F8F7F");
  ASSERT_TRUE(shelf);
  auto imported = import_book_file(state(), sources.path() / "Book.txt", std::string("ebook"), BookImportOptions{});
  ASSERT_TRUE(imported && imported->kind == ImportOutcome::Kind::Imported);
  const std::string local = imported->publication->id;
  ASSERT_TRUE(insert_shelf_membership(state().database_path, local, shelf->id));
  const std::string bound_sql =
      "SELECT group_concat(cloud_publication_id) FROM reader_publication_binding WHERE local_publication_id = '" +
      local + "'";
  const std::string own_id = text(bound_sql);
  ASSERT_NE(own_id, "c-first");
  // The other device's push lands between this device's pull and its push: the pull sees nothing of it yet.
  fault("reader/sync/pull",
        R"({"status":200,"body":{"code":1000,"message":"ok","data":{"changes":[],"nextCursor":0,"hasMore":false}}})");
  other_device_imports("c-first", BOOK);
  // Each pass as the loop runs it, without the few seconds the loop spaces its attempts by.
  for (int pass = 0; pass < 4 && count("SELECT count(*) FROM reader_sync_outbox WHERE status = 'PENDING'") > 0;
       ++pass) {
    exec("UPDATE reader_sync_runtime SET next_retry_at = NULL, last_attempt_at = NULL");
    (void)cycle();
  }

  EXPECT_EQ(text(bound_sql), "c-first")
      << "the server named the publication it holds under the file name";
  const auto publications = live("PUBLICATION");
  ASSERT_EQ(publications.size(), 1u) << "no second publication under one file name";
  EXPECT_EQ(publications[0].at("entityId"), "c-first");
  std::vector<std::string> relations;
  for (const auto& r : live("RELATION")) relations.emplace_back(r.at("entityId").as_string());
  ASSERT_EQ(relations.size(), 1u);
  EXPECT_EQ(relations[0].rfind("c-first:", 0), 0u) << relations[0] << " (own id " << own_id << ")";
  // The membership sent with the refused publication was refused with it; it went again under the named one.
  EXPECT_EQ(count("SELECT count(*) FROM reader_sync_outbox WHERE status = 'PENDING'"), 0);
  bool refused_own = false;
  for (const auto& push : requests_to("reader/sync/push")) {
    const json::value body = json::parse(push.at("body").as_string());
    for (const auto& m : body.at("mutations").as_array())
      refused_own |= m.at("entityType") == "PUBLICATION" && m.at("entityId").as_string() == own_id;
  }
  EXPECT_TRUE(refused_own) << "this device announced its own id first, and the server refused it";
}

}  // namespace
}  // namespace brelm
