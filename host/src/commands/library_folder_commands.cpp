// Registration of "open_managed_library_directory" (see library_folder_commands.hpp).
#include "commands/library_folder_commands.hpp"

#include <system_error>

#include "content/content_cache_files.hpp"
#include "platform/file_manager.hpp"

namespace brelm {

void add_library_folder_commands(CommandRegistry& r, FolderOpener open_folder) {
  r.add_sync("open_managed_library_directory", NEEDS_STATE,
             [open_folder = std::move(open_folder)](CommandContext& ctx, const CommandArgs&) {
               const std::filesystem::path folder = library_folder(*ctx.state);
               // Created first so that a fresh installation opens an empty folder instead of failing.
               std::error_code ec;
               std::filesystem::create_directories(folder, ec);
               if (ec) return CommandOutcome::failure_text(ec.message());
               if (auto opened = open_folder(folder); !opened) return CommandOutcome::failure(opened.error());
               return CommandOutcome::null();
             });
}

void add_library_folder_commands(CommandRegistry& r) { add_library_folder_commands(r, open_folder_in_file_manager); }

}  // namespace brelm
