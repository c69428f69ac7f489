// Registrations of the notes commands (see notes_commands.hpp). Validation, storage, the page images of page notes
// and the Markdown document belong to the notes services; these bodies hand the arguments over, refuse an export
// path no dialog granted, and wake the sync loop after a save or delete.
#include "commands/notes_commands.hpp"

#include <boost/json.hpp>
#include <memory>
#include <utility>

#include "app/note_page_sources.hpp"
#include "commands/command_helpers.hpp"
#include "core/records/notes_records.hpp"
#include "db/notes_markdown_export.hpp"
#include "db/reader_notes.hpp"

namespace brelm {
namespace {

// The export replaces the file at `path` and writes an image folder beside it, so the path must be one the user
// picked: a page showing hostile book content must never choose where the host writes.
bool export_path_allowed(const NotesCommandServices& services, const std::filesystem::path& path) {
  return path.is_absolute() && services.is_granted && services.is_granted(path);
}

}  // namespace

NotesCommandServices running_notes_services() {
  return NotesCommandServices{note_page_sources(), is_path_granted_by_user};
}

void add_notes_commands(CommandRegistry& r, NotesCommandServices services) {
  r.add_record<SaveReaderNoteInput>();
  const auto shared = std::make_shared<const NotesCommandServices>(std::move(services));

  r.add_pool(
      "save_reader_note", NEEDS_STATE | NEEDS_WORKER,
      PoolCommand{[shared](CommandContext& ctx, const CommandArgs& args) {
                    return PoolStart{[shared, state = *ctx.state, input = args.record<SaveReaderNoteInput>("input")] {
                      return record_or_failure(save_note(state, input, shared->page_sources));
                    }};
                  },
                  wake_sync_worker_on_success});

  r.add_sync("list_reader_notes", NEEDS_STATE, [](CommandContext& ctx, const CommandArgs& args) {
    return record_or_failure(query_notes(*ctx.state, args.optional_text("publicationId")));
  });

  r.add_sync("delete_reader_note", NEEDS_STATE | NEEDS_WORKER, [](CommandContext& ctx, const CommandArgs& args) {
    if (auto deleted = soft_delete_note(*ctx.state, args.text("noteId")); !deleted)
      return CommandOutcome::failure(deleted.error());
    wake_sync_worker(ctx);
    return CommandOutcome::null();
  });

  // Copying the page images can take long: the work runs on the blocking pool, so neither window freezes meanwhile.
  r.add_pool("export_reader_notes_markdown", NEEDS_STATE,
             PoolCommand{[shared](CommandContext& ctx, const CommandArgs& args) {
                           const std::filesystem::path target(args.text("path"));
                           if (!export_path_allowed(*shared, target))
                             return PoolStart{{}, CommandOutcome::failure_text(MARKDOWN_EXPORT_PATH_NOT_GRANTED)};
                           MarkdownExportRequest request{target, args.optional_text("publicationId"),
                                                         args.optional_texts("noteIds")};
                           return PoolStart{[shared, state = *ctx.state, request = std::move(request)] {
                             auto written = export_notes_markdown(state, request, shared->page_sources);
                             if (!written) return CommandOutcome::failure(written.error());
                             return CommandOutcome::json(*written);
                           }};
                         },
                         {}});
}

void add_notes_commands(CommandRegistry& r) { add_notes_commands(r, running_notes_services()); }

}  // namespace brelm
