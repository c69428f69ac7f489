// The notes commands of both windows: "save_reader_note", "list_reader_notes", "delete_reader_note" and
// "export_reader_notes_markdown". Saves and deletes wake the sync loop; the web interface tells the other window
// about them itself. The export writes only where the user chose in a native dialog.
#pragma once

#include <filesystem>
#include <functional>

#include "app/command_registry.hpp"
#include "db/note_images.hpp"

namespace brelm {

// The refusal of an export path the user did not pick in this process.
inline constexpr const char* MARKDOWN_EXPORT_PATH_NOT_GRANTED = "所选导出位置未经授权";

struct NotesCommandServices {
  // Where page notes find their comic pages (the content side in the running app).
  NotePageSources page_sources;
  // Whether the user handed this path to the process (a dialog or a drop); none grants nothing.
  std::function<bool(const std::filesystem::path&)> is_granted;
};

// The running app's services: the content side's page sources and the shell's path grants.
NotesCommandServices running_notes_services();

void add_notes_commands(CommandRegistry& r, NotesCommandServices services);
void add_notes_commands(CommandRegistry& r);  // with running_notes_services()

}  // namespace brelm
