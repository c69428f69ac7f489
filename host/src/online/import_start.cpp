// Start, test and browse (see import_start.hpp).
#include "online/import_start.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/json.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "formats/remote_file_name.hpp"
#include "online/credential_revisions.hpp"
#include "online/import_staging.hpp"
#include "online/import_task_runner.hpp"
#include "online/import_task_store.hpp"
#include "online/source_credentials.hpp"
#include "online/source_errors.hpp"
#include "online/source_factory.hpp"
#include "online/source_policy.hpp"
#include "online/source_store.hpp"
#include "platform/clock.hpp"
#include "platform/text.hpp"

namespace brelm {
namespace json = boost::json;
namespace {

// Counted from the moment the secret is written: a task started at noon stores an expiry of noon
// the next day (86'400 s).
constexpr std::int64_t TASK_CREDENTIAL_LIFETIME_SECONDS = 86'400;

// Trims the kind and upper-cases ASCII letters only, so " url " becomes "URL". start_online_import
// compares the result byte for byte with "URL" and with the source row's kind.
std::string normalised_kind(std::string_view kind) {
  std::string s = trim_unicode_space(kind);
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// The match is exact and in upper case: "EPUB" passes, "epub" does not. It is asked only when the
// file name itself tells no book format.
bool is_importable_remote_format(std::string_view format) {
  static constexpr std::string_view FORMATS[] = {"TXT", "PDF", "AZW", "FB2", "EPUB", "MOBI", "AZW3"};
  for (auto f : FORMATS) {
    if (f == format) return true;
  }
  return false;
}

// The configured-source road: the reference must name a file of a book format.
struct ConfiguredFile {
  // The parsed remote id with its text "name" replaced by the cleaned file name; the other members
  // stay as they came.
  json::value ref;
  // Empty when the reference gives no size, or one that is negative or not an integer.
  std::optional<std::uint64_t> size;
  bool untitled = false;  // the listing gave it no name: the task row names it by its source
};

// Turns the remote id, a JSON text, into what the task row stores. Text that does not parse is a
// content mismatch, while a well-formed reference to something other than a book file is an
// unsupported target.
LibraryResult<ConfiguredFile> read_configured_file(const std::optional<std::string>& remote_id) {
  if (!remote_id) return source_error(ONLINE_SOURCE_CONTENT_MISMATCH);
  boost::system::error_code ec;
  json::value ref = json::parse(*remote_id, ec);
  if (ec) return source_error(ONLINE_SOURCE_CONTENT_MISMATCH);
  // `out` holds a copy of `ref`. The pointers taken from `ref` below therefore keep showing the
  // original members after the name in `out.ref` is replaced.
  ConfiguredFile out{ref, std::nullopt};
  if (!ref.is_object()) return source_error(ONLINE_SOURCE_TARGET_UNSUPPORTED);  // no name, no format
  const auto& o = ref.get_object();
  // Only a true boolean marks a folder; a "directory" that is false or of another type is ignored.
  // For "prefix" below, the mere presence of the member refuses the entry.
  if (const auto* d = o.if_contains("directory"); d && d->is_bool() && d->get_bool())
    return source_error(ONLINE_SOURCE_TARGET_UNSUPPORTED);
  if (o.contains("prefix")) return source_error(ONLINE_SOURCE_TARGET_UNSUPPORTED);
  const auto* name = o.if_contains("name");
  // The name is kept with the task and becomes the book's file name: it is made a local file's name first.
  const std::string file_name = name && name->is_string()
                                    ? remote_source_file_name(std::string_view(name->get_string()), "Remote file")
                                    : "Remote file";
  if (name && name->is_string()) out.ref.as_object()["name"] = file_name;
  // Judged by the original name, since `file_name` already carries the fallback by now. A name of
  // nothing but spaces counts as untitled too.
  out.untitled = !name || !name->is_string() || trim_unicode_space(std::string(name->get_string())).empty();
  // The name's own format wins: "book.epub" needs no "format" member, while a name that tells no
  // format is accepted only with a listed one such as "PDF".
  if (!book_format_from_file_name(file_name)) {
    const auto* format = o.if_contains("format");
    if (!format || !format->is_string() || !is_importable_remote_format(format->get_string()))
      return source_error(ONLINE_SOURCE_TARGET_UNSUPPORTED);
  }
  if (const auto* size = o.if_contains("size")) {
    // Boost.JSON parses a whole number as int64 when it fits and as uint64 only above that range,
    // so an ordinary size such as 1234 takes the second branch.
    if (size->is_uint64()) out.size = size->get_uint64();
    else if (size->is_int64() && size->get_int64() >= 0) out.size = static_cast<std::uint64_t>(size->get_int64());
  }
  return out;
}

// Boost.JSON objects keep insertion order, so the members are sorted by name and inserted anew:
// {"url":1,"name":2} is written as {"name":2,"url":1}. Only the top level is sorted; nested
// objects keep their order.
std::string compact_sorted(const json::object& o) {
  std::vector<std::pair<std::string, json::value>> members;
  for (const auto& [k, v] : o) members.emplace_back(std::string(k), v);
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  json::object sorted;
  for (auto& [k, v] : members) sorted[k] = std::move(v);
  return json::serialize(sorted);
}

}  // namespace

LibraryResult<DirectLink> build_url_remote_ref(const StartOnlineImportInput& input) {
  if (!input.url) return source_error(ONLINE_SOURCE_CONFIG_INVALID);
  auto parsed = boost::urls::parse_absolute_uri(*input.url);
  // A link without a scheme, such as "host/book.epub", ends here.
  if (!parsed) return source_error(ONLINE_SOURCE_CONFIG_INVALID);
  boost::urls::url url(*parsed);
  url.normalize_scheme();
  if (auto checked = check_source_url(url, input.allow_insecure_http); !checked) return checked.error();
  std::string name;
  // Each turn overwrites the name, which leaves the last path segment, still percent-encoded. A
  // path ending in "/" has an empty last segment, so the fallback name is what the format check
  // sees.
  for (auto segment : url.encoded_segments()) name = std::string(segment);
  name = remote_source_file_name(name, REMOTE_FILE_FALLBACK_NAME);
  if (!book_format_from_file_name(name)) return source_error(ONLINE_SOURCE_TARGET_UNSUPPORTED);
  DirectLink link;
  // Taken from the text as given, before the query is removed below; a bare "?" at the end counts
  // as well.
  link.has_query = input.url->find('?') != std::string::npos;
  // The reference goes into the task row, so the query, which may carry an access token, is kept
  // out of it. start_online_import stores the whole link in the credential store instead.
  url.remove_query();
  url.remove_fragment();
  link.ref = json::object{
      {"allowInsecureHttp", input.allow_insecure_http}, {"name", name}, {"url", std::string(url.buffer())}};
  return link;
}

// Every check of the input runs before the insert, so a refused request leaves no task row behind.
// The run is queued last, once the row and a link's secret are in place.
LibraryResult<OnlineImportTaskDto> start_online_import(const OnlineImportEnv& env, const StartOnlineImportInput& input) {
  const auto& db = env.state.database_path;
  const std::string kind = normalised_kind(input.source_kind);
  if (input.target_kind != "ebook") return source_error(ONLINE_SOURCE_TARGET_UNSUPPORTED);

  std::optional<std::string> source_id;
  std::optional<std::uint64_t> size;
  json::value ref;
  bool keep_link = false;
  bool untitled = false;
  if (kind == "URL") {
    auto link = build_url_remote_ref(input);
    if (!link) return link.error();
    ref = json::parse(compact_sorted(link->ref));
    keep_link = link->has_query;
  } else {
    if (!input.source_id) return source_error(ONLINE_SOURCE_NOT_FOUND);
    auto row = get_online_import_source(db, *input.source_id);
    if (!row) return row.error();
    // A source of another kind or one not ACTIVE answers exactly like a missing one.
    if (row->source_kind != kind || row->state != "ACTIVE") return source_error(ONLINE_SOURCE_NOT_FOUND);
    auto file = read_configured_file(input.remote_id);
    if (!file) return file.error();
    ref = std::move(file->ref);
    size = file->size;
    source_id = input.source_id;
    untitled = file->untitled;
  }

  std::optional<std::string> display_name;
  // An untitled entry passes no display name, although its reference may hold the fallback one.
  if (ref.is_object() && !untitled) {
    if (const auto* name = ref.get_object().if_contains("name"); name && name->is_string())
      display_name = std::string(name->get_string());
  }
  // The row comes before the secret because the secret's reference is built from the task's id.
  auto task = insert_import_task(db, source_id, kind, ref, size, std::nullopt, std::nullopt, display_name);
  if (!task) return task.error();
  const std::string id = task->id;
  if (keep_link) {
    if (!env.credentials) return source_error(ONLINE_SOURCE_CREDENTIAL_STORE_UNAVAILABLE);
    const std::string cref = new_task_credential_ref(id);
    const std::string expires = format_rfc3339_utc(now() + std::chrono::seconds(TASK_CREDENTIAL_LIFETIME_SECONDS));
    if (auto written = write_stored_credential(*env.credentials, cref, json::object{{"url", *input.url}});
        !written) {
      // The run is not queued yet, so the row can simply be taken back. Should that fail too, its
      // error is answered in place of the write's.
      if (auto dropped = delete_pending_task(db, id); !dropped) return dropped.error();
      return written.error();
    }
    // Until the row names the secret, nothing ties the two together; on failure the secret is
    // deleted first, then the row.
    if (auto stored = set_task_credential(db, id, cref, expires); !stored) {
      (void)delete_stored_credential(*env.credentials, cref);
      if (auto dropped = delete_pending_task(db, id); !dropped) return dropped.error();
      return stored.error();
    }
  }
  start_task_runner(env, id);
  return get_task_dto(env.state, id);
}

LibraryResult<void> test_online_import_source(const OnlineImportEnv& env, const std::string& source_id) {
  const auto& db = env.state.database_path;
  auto row = get_online_import_source(db, source_id);
  if (!row) return row.error();
  if (!env.credentials) return source_error(ONLINE_SOURCE_CREDENTIAL_STORE_UNAVAILABLE);
  auto credential = load_source_with_credential(db, *env.credentials, source_id);
  if (!credential) return credential.error();
  // No cancel flag is passed, so unlike browsing the test has no time limit of its own here.
  auto source = open_online_source(db, *row, *credential, SourceOpenContext{env.credentials.get(), nullptr});
  if (!source) return source.error();
  if (auto tested = (*source)->test_connection(); !tested) return tested.error();
  // A search template the test came across is stored for the source, together with the one it
  // replaces; failing to store it fails the test.
  if (auto found = (*source)->found_search_template()) {
    return remember_source_search_template(db, source_id, *found, (*source)->replaced_search_template());
  }
  return {};
}

LibraryResult<OnlineBrowsePage> browse_online_import_source(const OnlineImportEnv& env, const BrowseRequest& request,
                                                            std::chrono::milliseconds limit) {
  // A value here is the key of the refusal; an empty optional means the request is fine.
  if (auto refused = check_browse_request(request)) return source_error(*refused);
  const auto& db = env.state.database_path;
  auto row = get_online_import_source(db, request.source_id);
  if (!row) return row.error();
  if (!env.credentials) return source_error(ONLINE_SOURCE_CREDENTIAL_STORE_UNAVAILABLE);
  auto credential = load_source_with_credential(db, *env.credentials, request.source_id);
  if (!credential) return credential.error();

  // The limit covers the opening and every request of the listing: when it passes, the cancel flag that every
  // request of the source carries stops what is in flight, and the answer is the time-out unless the source kept
  // a listing cut short.
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  // `done` is read and written only under `mutex`.
  struct Watch {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto watch = std::make_shared<Watch>();
  std::thread watchdog([watch, cancelled, limit] {
    std::unique_lock lock(watch->mutex);
    // wait_for returns false only when the limit passed with `done` still false. A listing that
    // finishes in 5 s of 30 leaves the flag unset, and one that ends before this thread starts
    // waiting is seen at once through the predicate.
    if (!watch->cv.wait_for(lock, limit, [&] { return watch->done; })) cancelled->store(true);
  });
  auto page = browse_online_source(db, *row, *credential, request, SourceOpenContext{env.credentials.get(), cancelled});
  {
    // Set under the lock, so the change cannot fall between the watchdog's check of `done` and its
    // sleep, where the notify would be lost.
    std::lock_guard lock(watch->mutex);
    watch->done = true;
  }
  watch->cv.notify_all();
  // After the join the flag can no longer change, so the check below sees its final value. The
  // join must also precede every return, as destroying a joinable std::thread terminates the
  // process.
  watchdog.join();
  // A catalogue chain cut by the limit answers with the pages it read, marked as cut; anything else is too late.
  if (cancelled->load() && !(page && page->truncated)) return source_error(ONLINE_SOURCE_TIMEOUT);
  return page;
}

}  // namespace brelm
