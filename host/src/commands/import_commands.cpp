// Registration of the book import commands. Each batch runs in one job on the blocking pool; the paths are checked
// against the grants before the job starts, and a path that was never granted is answered "failed" without being
// touched.
#include "commands/import_commands.hpp"

#include <optional>
#include <string>
#include <vector>

#include "library/import_service.hpp"
#include "platform/files.hpp"

namespace brelm {

namespace {

bool path_allowed(const AppState& state, const PathGrantCheck& is_granted, const std::string& path) {
  const std::filesystem::path p(path);
  if (!p.is_absolute()) return false;
  if (is_strictly_inside(p, state.data_root)) return true;
  return is_granted && is_granted(p);
}

// "ebook" and none import book files (none also ZIP/CBZ comics); "comic" imports comic sources.
std::vector<ImportResult> import_granted_paths(const AppState& state, const PathGrantCheck& is_granted,
                                               const std::vector<std::string>& paths,
                                               const std::optional<std::string>& requested_type, bool overwrite) {
  std::vector<ImportResult> results;
  results.reserve(paths.size());
  for (const auto& path : paths) {
    if (!path_allowed(state, is_granted, path))
      results.push_back(failed_result(path, PATH_NOT_GRANTED));
    else if (requested_type == "comic")
      results.push_back(import_comic_path(state, path, overwrite));
    else
      results.push_back(import_book_path(state, path, requested_type, overwrite));
  }
  return results;
}

PoolCommand import_command(PathGrantCheck is_granted, std::optional<std::string> requested_type) {
  return PoolCommand{[is_granted, requested_type](CommandContext& ctx, const CommandArgs& args) {
                       return PoolStart{[state = *ctx.state, is_granted, requested_type, paths = args.texts("paths"),
                                         overwrite = args.optional_flag("overwriteExisting").value_or(false)] {
                         return CommandOutcome::json_text(write_record_text(
                             import_granted_paths(state, is_granted, paths, requested_type, overwrite)));
                       }};
                     },
                     {}};
}

}  // namespace

void add_import_commands(CommandRegistry& r, PathGrantCheck is_granted) {
  r.add_pool("import_books", import_command(is_granted, std::string("ebook")));
  r.add_pool("import_publications", import_command(is_granted, std::nullopt));
  r.add_pool("import_comic_directories", import_command(is_granted, std::string("comic")));
}

}  // namespace brelm
