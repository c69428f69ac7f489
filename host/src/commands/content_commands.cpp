/*
 * Registers the pool commands that hand a publication's content, text, comic pages, file chunks
 * and parse cache to the page. Each handler is a thin step between the arguments and one service
 * function: state_job copies the state and arguments into the job, the service does the work, and
 * its error becomes the failure answer. The handlers differ mainly in the form of a good answer,
 * which is ready JSON text, a JSON value, plain text, raw bytes or null. They keep nothing between
 * calls.
 */
#include "commands/content_commands.hpp"

#include "core/json/json_text.hpp"
#include "core/records/content_records.hpp"
#include "core/records/library_records.hpp"
#include "commands/command_helpers.hpp"
#include "content/content_service.hpp"
#include "content/managed_file.hpp"
#include "content/parse_cache.hpp"
#include "formats/comic_display.hpp"
#include "content/comic_page_cache.hpp"

namespace brelm {

void add_content_commands(CommandRegistry& r) {
  r.add_pool("get_publication_content", NEEDS_STATE, state_job([](const AppState& s, const CommandArgs& a) {
               // The service takes the opposite of "textApart": a missing or false flag passes
               // true, and only an explicit true passes false.
               auto answer = publication_content_json(s, a.text("publicationId"),
                                                      !a.optional_flag("textApart").value_or(false));
               if (!answer) return CommandOutcome::failure(answer.error());
               // The service's answer is already JSON text, so it is moved on as it is; wrapping
               // it in a JSON string would escape it a second time.
               return CommandOutcome::json_text(std::move(*answer));
             }));
  r.add_pool("get_publication_text", NEEDS_STATE, state_job([](const AppState& s, const CommandArgs& a) {
               auto text = publication_text(s, a.text("publicationId"));
               if (!text) return CommandOutcome::failure(text.error());
               // Two layers are unwrapped here. The result may hold an error, handled above, or
               // succeed with no text, which is answered as null; only after both checks may the
               // text be dereferenced twice.
               if (!*text) return CommandOutcome::null();
               // Decoded text is valid UTF-8 and goes to the page as it is, never escaped into JSON.
               return CommandOutcome::text(std::move(**text));
             }));
  r.add_pool("resolve_comic_page", NEEDS_STATE, state_job([](const AppState& s, const CommandArgs& a) {
               auto path = resolve_comic_page(s, a.text("handle"));
               if (!path) return CommandOutcome::failure(path.error());
               return CommandOutcome::json(boost::json::string(path_text(*path)));
             }));
  r.add_pool("resolve_comic_display_page", NEEDS_STATE, state_job([](const AppState& s, const CommandArgs& a) {
               auto page = resolve_comic_display_page(s, a.text("handle"));
               if (!page) return CommandOutcome::failure(page.error());
               return CommandOutcome::json_text(comic_display_page_json(*page));
             }));
  r.add_pool("managed_publication_file_size", NEEDS_STATE, state_job([](const AppState& s, const CommandArgs& a) {
               auto file = resolve_managed_book_file(s, a.text("publicationId"));
               if (!file) return CommandOutcome::failure(file.error());
               return CommandOutcome::json(file->size_bytes);
             }));
  r.add_pool("managed_publication_file_fingerprint", NEEDS_STATE, state_job([](const AppState& s, const CommandArgs& a) {
               return record_or_failure(fingerprint_managed_file(s, a.text("publicationId")));
             }));
  r.add_pool("read_managed_publication_file_chunk", NEEDS_STATE, state_job([](const AppState& s, const CommandArgs& a) {
               // No read position is kept between calls, so the caller walks the file by its own
               // offsets: offset 0 with length 1000, then offset 1000, and so on.
               auto bytes = read_managed_file_chunk(s, a.text("publicationId"), a.uint("offset"), a.uint("length"));
               if (!bytes) return CommandOutcome::failure(bytes.error());
               return CommandOutcome::bytes(std::move(*bytes));
             }));
  r.add_pool("read_narvok_parse_cache", NEEDS_STATE, state_job([](const AppState& s, const CommandArgs& a) {
               auto text = read_parse_cache(s, a.text("publicationId"));
               if (!text) return CommandOutcome::failure(text.error());
               if (!*text) return CommandOutcome::null();
               // The stored document is valid UTF-8 (checked on reading) and goes to the page as it lies.
               return CommandOutcome::text(std::move(**text));
             }));
  r.add_pool("write_narvok_parse_cache", NEEDS_STATE, state_job([](const AppState& s, const CommandArgs& a) {
               auto written = write_parse_cache(s, a.text("publicationId"), a.text("cacheJson"));
               if (!written) return CommandOutcome::failure(written.error());
               // Success carries no data. Null means "written" here, while from the read command
               // it means there is no cached text to give.
               return CommandOutcome::null();
             }));
  r.add_pool("remove_narvok_parse_cache", NEEDS_STATE, state_job([](const AppState& s, const CommandArgs& a) {
               auto removed = remove_parse_cache(s, a.text("publicationId"));
               if (!removed) return CommandOutcome::failure(removed.error());
               return CommandOutcome::null();
             }));
}

}  // namespace brelm
