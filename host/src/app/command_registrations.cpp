// Every command body the host has, registered in one place: a service that exists adds its commands here, each
// with its body (and, for async+pool commands, its blocking-pool job), and its argument records. A command of the
// table that has no line here answers as an unknown name. The dispatcher adds "start_reader_sync" and
// "get_publication_export_status" itself.
#include "app/command_registry.hpp"

#include <boost/json.hpp>

#include "commands/account_commands.hpp"
#include "commands/cloud_publication_commands.hpp"
#include "commands/command_helpers.hpp"
#include "commands/content_commands.hpp"
#include "commands/cover_commands.hpp"
#include "commands/export_commands.hpp"
#include "app/import_wiring.hpp"
#include "commands/import_commands.hpp"
#include "commands/library_commands.hpp"
#include "commands/library_folder_commands.hpp"
#include "commands/notes_commands.hpp"
#include "commands/online_import_commands.hpp"
#include "commands/preference_commands.hpp"
#include "commands/publication_commands.hpp"
#include "commands/reader_window_commands.hpp"
#include "commands/reading_commands.hpp"
#include "commands/shelf_commands.hpp"
#include "commands/sync_engine_commands.hpp"
#include "commands/sync_resolution_commands.hpp"
#include "commands/sync_status_commands.hpp"
#include "commands/settings_commands.hpp"
#include "commands/transfer_commands.hpp"
#include "sync/sync_service.hpp"

namespace brelm {

namespace {

// Sync engine: the loop "start_reader_sync" starts, its wake-up, and sync-now.
void add_sync_engine_commands(CommandRegistry& r) {
  add_sync_engine_commands(r, std::make_shared<SyncEngine>(SyncEngine{system_account_token_store()}));
}

}  // namespace

void register_all_commands(CommandRegistry& registry) {
  add_account_commands(registry);
  add_content_commands(registry);
  add_cover_commands(registry, is_path_granted_by_user);
  add_import_commands(registry, is_path_granted_by_user);
  add_import_decision_commands(registry, import_decision_services());
  add_library_commands(registry);
  add_library_folder_commands(registry);
  add_preference_commands(registry);
  add_publication_commands(registry);
  add_shelf_commands(registry);
  add_settings_commands(registry);
  add_reading_commands(registry);
  add_notes_commands(registry);
  add_sync_status_commands(registry);
  // A confirmed first sync or a settled preference conflict can change the synced preferences: the windows hear
  // of it from the same announcement a sync pass makes.
  add_sync_resolution_commands(registry, publish_synced_preferences);
  add_reader_window_commands(registry);
  add_export_commands(registry);
  add_online_import_commands(registry);
  add_sync_engine_commands(registry);
  add_transfer_commands(registry);
  add_cloud_publication_commands(registry);
}

}  // namespace brelm
