// The export and share-picture commands as the web interface calls them: a folder or file the user did not pick in
// this run is refused before anything is read or written; cancelling never fails.
#include <gtest/gtest.h>

#include "app/dispatch_harness.hpp"
#include "commands/command_helpers.hpp"
#include "db/migrate_database.hpp"
#include "platform/crypto.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

TEST(export_commands, paths_the_user_did_not_pick_are_refused) {
  test::Harness h;
  test::TempDir dir;
  AppState state = create_app_state(dir.path() / "root");
  ASSERT_TRUE(migrate_database(state));
  h.dispatcher.managed().manage_state(state);
  set_path_grant_check({});  // nothing granted
  auto export_reply = h.call("start_publication_export",
                             "{\"publicationId\":\"p\",\"directory\":\"" + dir.path().string() + "\"}");
  ASSERT_TRUE(export_reply);
  EXPECT_FALSE(export_reply->ok);
  EXPECT_EQ(export_reply->body, "\"EXPORT_DESTINATION_INVALID\"");

  const std::string png = base64_encode(std::string("\x89PNG\r\n\x1a\n", 8));
  auto image = h.call("save_reading_stats_image",
                      "{\"path\":\"" + (dir.path() / "card.png").string() + "\",\"base64Data\":\"" + png + "\"}");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->body, "\"分享图片保存位置未经授权\"");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "card.png"));

  auto cancel = h.call("cancel_publication_export", "{\"taskId\":\"none\"}");
  ASSERT_TRUE(cancel);
  EXPECT_TRUE(cancel->ok);
  EXPECT_EQ(cancel->body, "null");
}

}  // namespace
}  // namespace brelm
