// Saving and deleting configured sources. The checks of a save write nothing, so a refused save changes nothing.
#include "online/source_lifecycle.hpp"

#include <boost/json/serialize.hpp>
#include <boost/url/parse.hpp>

#include "online/credential_revisions.hpp"
#include "online/import_staging.hpp"
#include "online/import_task_runner.hpp"
#include "online/import_task_store.hpp"
#include "online/opds_source.hpp"
#include "online/source_credentials.hpp"
#include "online/source_errors.hpp"
#include "online/source_policy.hpp"
#include "online/source_store.hpp"
#include "platform/crypto.hpp"
#include "platform/text.hpp"

namespace brelm {
namespace {

namespace json = boost::json;

// Counted in Unicode scalar values after trimming, not in bytes: a name of 120 is accepted, one of
// 121 refused.
constexpr std::size_t MAX_NAME_SCALARS = 120;

// Counts the bytes that start a UTF-8 sequence; continuation bytes (binary 10xxxxxx) add nothing.
// "é" is C3 A9: C3 counts, A9 does not, so the result is 1. Malformed text is not detected here.
std::size_t scalars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Touches ASCII letters only, so the result does not depend on the locale.
std::string upper_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Missing, null, not a string and only spaces all count as blank. The order of the tests matters:
// the text is read only once the value is known to be a string, so a caller may read it after a
// false result.
bool is_blank(const json::value* v) {
  return !v || !v->is_string() || trim_unicode_space(v->get_string()).empty();
}

// Two stages: the text must parse as an absolute address with a scheme, then the source policy
// judges it. The grammar of an absolute URI has no fragment, so an address with "#" already fails
// at the parse.
LibraryResult<void> check_endpoint(std::string_view text, bool allow_insecure) {
  auto url = boost::urls::parse_absolute_uri(text);
  if (!url) return source_error(ONLINE_SOURCE_CONFIG_INVALID);
  return check_source_url(*url, allow_insecure);
}

// Checks the member names first, then the values each kind requires. The caller has already
// reduced `kind` to one of the four known kinds, which is why the last branch can stand for
// ONEDRIVE.
LibraryResult<void> check_config(const std::string& kind, const json::object& config, bool allow_insecure,
                                 bool has_secret, bool existing) {
  static const std::vector<std::string_view> WEBDAV = {"endpoint"};
  static const std::vector<std::string_view> OPDS = {"endpoint", "searchUrl"};
  static const std::vector<std::string_view> S3 = {"region", "bucket", "prefix", "endpoint", "pathStyle"};
  const std::vector<std::string_view>* allowed = nullptr;
  if (kind == "WEBDAV") allowed = &WEBDAV;
  if (kind == "OPDS") allowed = &OPDS;
  if (kind == "S3") allowed = &S3;
  // An unknown member refuses the save instead of being dropped: "searchUrl" is fine for OPDS but
  // not for WEBDAV. ONEDRIVE has no list, so its configuration must be empty.
  for (const auto& member : config) {
    if (!allowed || std::find(allowed->begin(), allowed->end(), member.key()) == allowed->end())
      return source_error(ONLINE_SOURCE_CONFIG_INVALID);
  }
  if (kind == "S3") {
    if (is_blank(config.if_contains("region")) || is_blank(config.if_contains("bucket")))
      return source_error(ONLINE_SOURCE_CONFIG_INVALID);
    // Optional for S3: an absent or blank endpoint skips the address check.
    if (const auto* endpoint = config.if_contains("endpoint"); !is_blank(endpoint)) {
      if (auto ok = check_endpoint(endpoint->get_string(), allow_insecure); !ok) return ok.error();
    }
    // A new S3 source cannot be saved without its keys. An existing one can; such a save commits
    // no secret.
    if (!has_secret && !existing) return source_error(ONLINE_SOURCE_CREDENTIALS_MISSING);
  } else if (kind == "WEBDAV" || kind == "OPDS") {
    const auto* endpoint = config.if_contains("endpoint");
    // The type is checked before the text is read; an empty text then fails the address parse. No
    // secret is demanded here, so these kinds can be saved without a login.
    if (!endpoint || !endpoint->is_string()) return source_error(ONLINE_SOURCE_CONFIG_INVALID);
    if (auto ok = check_endpoint(endpoint->get_string(), allow_insecure); !ok) return ok.error();
  } else if (has_secret) {  // ONEDRIVE: its secret comes from the device authorization only
    return source_error(ONLINE_SOURCE_CONFIG_INVALID);
  }
  return {};
}

// The configuration as it is stored: an OPDS search template made absolute against the endpoint, so that a
// template copied from the feed's own relative search link works; one that names no address is refused.
LibraryResult<json::object> stored_config(const std::string& kind, json::object config) {
  if (kind != "OPDS") return config;
  auto* search = config.if_contains("searchUrl");
  if (!search || !search->is_string()) return config;
  // Relies on `check_config` having run: `at` and `as_string` throw when the endpoint is missing
  // or not a string.
  auto endpoint = boost::urls::parse_absolute_uri(config.at("endpoint").as_string());
  if (!endpoint) return source_error(ONLINE_SOURCE_CONFIG_INVALID);
  auto resolved = resolve_search_template(*endpoint, search->get_string());
  if (!resolved) return source_error(ONLINE_SOURCE_SEARCH_TEMPLATE_INVALID);
  *search = *resolved;
  return config;
}

// Looks only for the two members the kind needs, each a string that is not empty:
// {"username":"a","password":""} is refused. ONEDRIVE never gets this far, since `check_config`
// turns down its secrets.
LibraryResult<void> check_secret(const std::string& kind, const json::value& secret) {
  if (!secret.is_object()) return source_error(ONLINE_SOURCE_CREDENTIALS_MISSING);
  const auto& o = secret.get_object();
  auto present = [&](std::string_view name) {
    const auto* v = o.if_contains(name);
    return v && v->is_string() && !v->get_string().empty();
  };
  const bool ok = kind == "S3" ? present("accessKeyId") && present("secretAccessKey")
                               : present("username") && present("password");
  if (!ok) return source_error(ONLINE_SOURCE_CREDENTIALS_MISSING);
  return {};
}

}  // namespace

// Strips the outer form by its length, then checks what is left. "urn:uuid:" is 9 characters, so
// 45 becomes 36; braces add two, so 38 becomes 36. The answer is only yes or no: the caller goes
// on with the text as it was written, not with a normalised form.
bool parses_as_uuid(std::string_view t) {
  if (t.size() == 45 && lower_ascii(t.substr(0, 9)) == "urn:uuid:") t.remove_prefix(9);
  if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  if (t.size() == 32) return std::all_of(t.begin(), t.end(), hex);
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    // The hyphens of the 8-4-4-4-12 grouping; the other 32 positions must be hex digits.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? t[i] != '-' : !hex(t[i])) return false;
  }
  return true;
}

// Runs all checks first, then writes the row, then commits the secret, and at last reads the
// source back for the caller. Keep new checks above the upsert, or a refused save would leave a
// changed row behind.
LibraryResult<OnlineImportSourceDto> save_online_import_source(const OnlineImportEnv& env,
                                                               const SaveOnlineImportSourceInput& input) {
  const auto& db = env.state.database_path;
  const std::string kind = upper_ascii(trim_unicode_space(input.source_kind));
  if (kind != "S3" && kind != "OPDS" && kind != "WEBDAV" && kind != "ONEDRIVE")
    return source_error(ONLINE_SOURCE_CONFIG_INVALID);
  const std::string name = trim_unicode_space(input.display_name);
  if (name.empty() || scalars(name) > MAX_NAME_SCALARS) return source_error(ONLINE_SOURCE_CONFIG_INVALID);
  if (!input.config.is_object()) return source_error(ONLINE_SOURCE_CONFIG_INVALID);
  // A JSON null counts as no secret, the same as a missing credential.
  const bool has_secret = input.credential && !input.credential->is_null();
  if (auto ok = check_config(kind, input.config.get_object(), input.allow_insecure_http, has_secret,
                             input.source_id.has_value());
      !ok)
    return ok.error();
  auto config = stored_config(kind, input.config.get_object());
  if (!config) return config.error();
  if (has_secret) {
    if (auto ok = check_secret(kind, *input.credential); !ok) return ok.error();
  }
  std::string id;
  if (input.source_id) {
    if (!parses_as_uuid(*input.source_id)) return source_error(ONLINE_SOURCE_CONFIG_INVALID);
    id = *input.source_id;
    auto existing = get_online_import_source(db, id);
    if (!existing) return existing.error();
    // The kind of a source is fixed once it exists; configuration and secret were checked against
    // the kind given in the input, so the two must agree.
    if (existing->source_kind != kind) return source_error(ONLINE_SOURCE_CONFIG_INVALID);
    // A source with unfinished tasks cannot be changed; the refusal has the same key as a bad
    // configuration.
    auto unfinished = list_unfinished_task_ids_of_source(db, id);
    if (!unfinished) return unfinished.error();
    if (!unfinished->empty()) return source_error(ONLINE_SOURCE_CONFIG_INVALID);
  } else {
    id = new_uuid_v4();
  }
  // Made before the row is written, so that the upsert records the reference ahead of the commit
  // that uses it. Without a secret it stays empty and no commit follows.
  std::optional<std::string> pending;
  if (has_secret) pending = new_source_credential_ref(id);
  OnlineImportSourceRecord row;
  row.source_id = id;
  row.source_kind = kind;
  row.display_name = name;
  row.config_json = json::serialize(*config);
  row.allow_insecure_http = input.allow_insecure_http;
  row.credential_expires_at = input.credential_expires_at;
  {
    // The row's pending reference and its commit belong together against other commits of this source.
    auto lock = lock_source_credentials(id);
    auto upserted = upsert_online_import_source(db, row, pending);
    if (!upserted) return upserted.error();
    if (pending) {
      if (!env.credentials) return source_error(ONLINE_SOURCE_CREDENTIAL_STORE_UNAVAILABLE);
      if (auto committed = commit_source_credential(db, *env.credentials, id, *pending, *input.credential);
          !committed) {
        // Only a source created by this very call is taken back; an existing one keeps its row.
        // The outcome of the removal is ignored so that the caller learns why the commit failed.
        if (!input.source_id) (void)delete_unreferenced_source(db, id);
        return committed.error();
      }
    }
  }
  // The answer comes from the database rather than from `row`. The lock is released by now, so the
  // source may be gone again, which ends in ONLINE_SOURCE_NOT_FOUND.
  auto listed = list_source_dtos(db);
  if (!listed) return listed.error();
  for (auto& dto : *listed) {
    if (dto.source_id == id) return std::move(dto);
  }
  return source_error(ONLINE_SOURCE_NOT_FOUND);
}

// Success means that the source is marked and its tasks are asked to stop, not that it is gone. An
// error part way leaves the mark in place.
LibraryResult<void> delete_online_import_source(const OnlineImportEnv& env, const std::string& source_id) {
  const auto& db = env.state.database_path;
  // Must come first: `finish_source_deletion` does nothing to a source that is not DELETING.
  if (auto marked = mark_source_deleting(db, source_id); !marked) return marked.error();
  auto unfinished = list_unfinished_task_ids_of_source(db, source_id);
  if (!unfinished) return unfinished.error();
  for (const auto& task_id : *unfinished) {
    // The request is recorded before the runner starts, so the runner can find it from its first
    // step.
    if (auto asked = request_task_cancel(db, task_id); !asked) return asked.error();
    start_task_runner(env, task_id);
  }
  // The false for tasks still unfinished is no error here; a later call of
  // `finish_source_deletion` does the removal.
  if (auto finished = finish_source_deletion(env, source_id); !finished) return finished.error();
  return {};
}

// Can be called again at any time. The row goes last, so a failure in an earlier step leaves the
// source DELETING and the next call starts over from the row.
LibraryResult<bool> finish_source_deletion(const OnlineImportEnv& env, const std::string& source_id) {
  const auto& db = env.state.database_path;
  auto source = get_online_import_source(db, source_id);
  // A missing row means an earlier call finished the work; other errors are handed on.
  if (!source) {
    if (source.error().detail() == ONLINE_SOURCE_NOT_FOUND) return true;
    return source.error();
  }
  if (source->state != "DELETING") return false;
  auto unfinished = list_unfinished_task_ids_of_source(db, source_id);
  if (!unfinished) return unfinished.error();
  if (!unfinished->empty()) return false;
  // All tasks of the source, finished ones included, since any of them may have staging to remove.
  auto tasks = list_tasks_of_source(db, source_id);
  if (!tasks) return tasks.error();
  for (const auto& task : *tasks) {
    if (auto cleaned = cleanup_task_staging(env, task); !cleaned) return cleaned.error();
  }
  // Without a store the deletion stops before the purge; otherwise the row that leads to the
  // secrets would be gone while they remained.
  if (!env.credentials) return source_error(ONLINE_SOURCE_CREDENTIAL_STORE_UNAVAILABLE);
  if (auto gone = delete_source_credentials(db, *env.credentials, *source); !gone) return gone.error();
  if (auto purged = purge_deleting_source(db, source_id); !purged) return purged.error();
  return true;
}

}  // namespace brelm
