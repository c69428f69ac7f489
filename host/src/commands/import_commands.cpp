// Registration of the import commands and the comic import preview. Each batch runs in one job on the blocking pool
// on one database connection; the paths are checked against the grants before the job starts, and a path that was
// never granted is answered "failed" (the preview: refused) without being touched.
#include "commands/import_commands.hpp"

#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "commands/command_helpers.hpp"
#include "formats/comic_scan.hpp"
#include "library/import_service.hpp"
#include "library/import_session.hpp"
#include "platform/files.hpp"

namespace brelm {

namespace {

// "ebook" and none import book files (none also ZIP/CBZ comics); "comic" imports comic sources.
std::vector<ImportResult> import_granted_paths(const AppState& state, const PathGrantCheck& is_granted,
                                               const std::vector<std::string>& paths,
                                               const std::optional<std::string>& requested_type, bool overwrite) {
  std::vector<ImportResult> results;
  results.reserve(paths.size());
  ImportSession session(state, ImportSession::Durability::SystemWriteBack);
  for (const auto& path : paths) {
    if (!may_read_user_path(state, is_granted, path))
      results.push_back(failed_result(path, PATH_NOT_GRANTED));
    else if (requested_type == "comic")
      results.push_back(import_comic_path(session, path, overwrite));
    else
      results.push_back(import_book_path(session, path, requested_type, overwrite));
  }
  return results;
}

// The batch answers even when every path failed, and each imported path is already committed: the sync worker is
// woken after every batch (with no account it has nothing to do).
PoolCommand import_command(PathGrantCheck is_granted, std::optional<std::string> requested_type) {
  return PoolCommand{[is_granted, requested_type](CommandContext& ctx, const CommandArgs& args) {
                       return PoolStart{[state = *ctx.state, is_granted, requested_type, paths = args.texts("paths"),
                                         overwrite = args.optional_flag("overwriteExisting").value_or(false)] {
                         return CommandOutcome::json_text(write_record_text(
                             import_granted_paths(state, is_granted, paths, requested_type, overwrite)));
                       }};
                     },
                     wake_sync_worker_on_success};
}

boost::json::value comic_previews_json(const std::vector<ComicImportPreview>& previews) {
  boost::json::array out;
  for (const auto& p : previews) {
    boost::json::array volumes;
    for (const auto& v : p.volumes) volumes.push_back(boost::json::object{{"pageCount", v.page_count}, {"title", v.title}});
    out.push_back(boost::json::object{{"path", p.path}, {"title", p.title}, {"volumes", std::move(volumes)}});
  }
  return out;
}

// The comic import dialog's preview reads what the import would read, so it takes only the paths the import would.
PoolCommand preview_command(PathGrantCheck is_granted) {
  return PoolCommand{[is_granted](CommandContext& ctx, const CommandArgs& args) {
                       return PoolStart{[state = *ctx.state, is_granted, paths = args.texts("paths")] {
                         if (paths.size() <= MAX_COMIC_PREVIEW_PATHS) {
                           for (const auto& path : paths)
                             if (!may_read_user_path(state, is_granted, path))
                               return CommandOutcome::failure_text(PATH_NOT_GRANTED);
                         }
                         auto previews = preview_comic_import(state.data_root / "library", paths);
                         if (!previews) return CommandOutcome::failure(previews.error());
                         return CommandOutcome::json(comic_previews_json(*previews));
                       }};
                     },
                     {}};
}

}  // namespace

void add_import_commands(CommandRegistry& r, PathGrantCheck is_granted) {
  r.add_pool("import_books", NEEDS_STATE | NEEDS_WORKER, import_command(is_granted, std::string("ebook")));
  r.add_pool("import_publications", NEEDS_STATE | NEEDS_WORKER, import_command(is_granted, std::nullopt));
  r.add_pool("import_comic_directories", NEEDS_STATE | NEEDS_WORKER, import_command(is_granted, std::string("comic")));
  r.add_pool("preview_comic_import", NEEDS_STATE, preview_command(is_granted));
}

}  // namespace brelm
