// The reader window's commands. Opening is two steps: "open_reader_window" records the publication and announces it
// with "reader-open"; the reader page prepares its opening screen and then asks "show_reader_window". Only a
// repeated open of the publication already shown, without a position, shows the window here.
#include "commands/reader_window_commands.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>

#include <boost/json.hpp>

#include "app/window_control.hpp"
#include "commands/command_helpers.hpp"
#include "commands/reading_commands.hpp"
#include "core/host_events.hpp"
#include "db/publication_records.hpp"
#include "db/source_assets.hpp"

namespace brelm {
namespace {

constexpr const char* BEING_MODIFIED_TEXT = "这本书正在修改，请稍后重试";
constexpr const char* NOT_IN_LIBRARY_TEXT = "这本内容已不在书架中";
constexpr const char* INVALID_ID_TEXT = "书籍标识无效";
// A bare key, unlike the readable sentences around it.
constexpr const char* DOWNLOAD_INCOMPLETE_TEXT = "DOWNLOAD_INCOMPLETE";
constexpr const char* NO_READER_WINDOW_TEXT = "阅读窗口初始化失败";
constexpr const char* READER_CHANGED_TEXT = "阅读窗口状态已变化，请重新打开书籍";
constexpr const char* TOO_MANY_TABS_TEXT = "打开的标签过多";
constexpr const char* WINDOW_ARGUMENT_TEXT = "窗口参数无效";
constexpr const char* OPACITY_FAILED_TEXT = "无法调整窗口透明度";
// Counts the ids as sent, before duplicates are dropped: 129 copies of one id are refused.
constexpr std::size_t MAX_TAB_FINGERPRINTS = 128;

// ASCII letters, digits and hyphens only, compared by range so that the locale has no influence.
// "a1-B2" passes; an empty id, "a/b" and "a.b" do not.
bool is_valid_publication_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// SipHash-1-3 with a zero key, the hash the fingerprint is made with.
class FingerprintHash {
 public:
  // A step that fails leaves `ready_` false and throws nothing; add() then does nothing and hex()
  // answers sixteen zeros.
  FingerprintHash() {
    mac_ = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    if (mac_) ctx_ = EVP_MAC_CTX_new(mac_);
    if (!ctx_) return;
    unsigned char key[16] = {};
    // OpenSSL's own defaults are a 16-byte output and 2 and 4 rounds, so all three values must be
    // given. Changing one changes every fingerprint.
    std::size_t size = 8;
    unsigned int c_rounds = 1, d_rounds = 3;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
                           OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
                           OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds), OSSL_PARAM_construct_end()};
    ready_ = EVP_MAC_init(ctx_, key, sizeof key, params) == 1;
  }
  // Both OpenSSL calls accept null, so this also cleans up after a constructor that stopped
  // halfway.
  ~FingerprintHash() {
    EVP_MAC_CTX_free(ctx_);
    EVP_MAC_free(mac_);
  }
  // The object owns two raw OpenSSL handles; a copy would free them a second time.
  FingerprintHash(const FingerprintHash&) = delete;
  FingerprintHash& operator=(const FingerprintHash&) = delete;

  // A failure sticks, since later calls see `ready_` false. Bytes are joined without a separator,
  // so adding "ab" then "c" hashes like "abc"; a caller that needs the boundary adds the length
  // first.
  void add(std::string_view bytes) {
    if (ready_) ready_ = EVP_MAC_update(ctx_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
  }
  // Written byte by byte, lowest first, so the hash does not depend on the machine's byte order:
  // 258 becomes 02 01 followed by six zero bytes.
  void add(std::uint64_t value) {
    std::array<char, 8> le{};
    for (int i = 0; i < 8; ++i) le[i] = static_cast<char>(value >> (8 * i));
    add(std::string_view(le.data(), le.size()));
  }
  // Finishes the computation, so call it once, after the last add().
  std::string hex() {
    unsigned char out[8] = {};
    std::size_t written = 0;
    if (!ready_ || EVP_MAC_final(ctx_, out, &written, sizeof out) != 1 || written != 8) return std::string(16, '0');
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | out[i];  // the output is the value's little-endian bytes
    static constexpr char DIGITS[] = "0123456789abcdef";
    // Digits are filled from the right into a string of zeros, which keeps the width at sixteen:
    // 0x2a gives "000000000000002a".
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = DIGITS[value & 0xF];
    return text;
  }

 private:
  EVP_MAC* mac_ = nullptr;
  EVP_MAC_CTX* ctx_ = nullptr;
  bool ready_ = false;
};

// Size, then 1, then the last-write time in 100 ns steps since 1601 (the form the fingerprint was first made with);
// nothing when the file's metadata cannot be read.
void add_file_state(FingerprintHash& hash, const std::string& path) {
  struct stat st {};
  // Returns before anything is added, so a file contributes either all three numbers or none. A
  // file that appears or vanishes thus changes the input of the hash too.
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return;
  constexpr std::int64_t SECONDS_1601_TO_1970 = 11644473600;
  // One second and 250 ns after the start of 1970 gives (1 + 11644473600) * 10000000 + 2 =
  // 116444736010000002; the division drops what is below 100 ns.
  const std::int64_t ticks = (static_cast<std::int64_t>(st.st_mtim.tv_sec) + SECONDS_1601_TO_1970) * 10'000'000 +
                             st.st_mtim.tv_nsec / 100;
  hash.add(static_cast<std::uint64_t>(st.st_size));
  hash.add(std::uint64_t{1});
  hash.add(static_cast<std::uint64_t>(ticks));
}

CommandOutcome window_failure(const LibraryError& error) { return CommandOutcome::failure(error); }

// Unminimise, show, focus, then "reader-shown".
CommandOutcome show_reader(CommandContext& ctx, const std::string& publication_id) {
  // Uses `ctx.windows` unchecked: both callers have made sure that the reader window exists. If
  // showing fails, "reader-shown" is not sent.
  if (auto shown = ctx.windows->show_window(READER_WINDOW); !shown) return window_failure(shown.error());
  ctx.events->emit("reader-shown", boost::json::serialize(boost::json::value(boost::json::string(publication_id))));
  return CommandOutcome::null();
}

// Works in three stages: all checks and the change of the current publication under the locks,
// then the window's title and page, then the announcement and the reading records. A refusal in
// the first stage leaves the current publication as it was.
CommandOutcome open_reader_window(CommandContext& ctx, const CommandArgs& args) {
  const AppState& state = *ctx.state;
  const std::string& id = args.text("publicationId");
  const std::optional<std::string>& locator_json = args.optional_text("locatorJson");
  const bool start_session = args.optional_flag("startSession").value_or(true);

  PublicationSummary summary;
  bool same = false;
  std::optional<std::string> previous;
  {
    // Held until the reader publication is set, so an edit's claim cannot slip in between.
    auto modifying = state.modifying_publications->lock();
    if (modifying->contains(id)) return CommandOutcome::failure_text(BEING_MODIFIED_TEXT);
    auto found = get_publication_summary(state, id);
    if (!found) return CommandOutcome::failure(found.error());
    if (!*found) return CommandOutcome::failure_text(NOT_IN_LIBRARY_TEXT);
    // Checked after the lookup, so an unknown id is reported as missing from the library, whatever
    // characters it has.
    if (!is_valid_publication_id(id)) return CommandOutcome::failure_text(INVALID_ID_TEXT);
    // Three outcomes: an error, a text that refuses the open, or nothing, which lets it go on. The
    // file lookup below is read the same way, except that there an empty result is the refusal.
    auto retired = retired_file_refusal(state, id);
    if (!retired) return CommandOutcome::failure(retired.error());
    if (*retired) return CommandOutcome::failure_text(**retired);
    auto local = resolve_publication_file(state, id);
    if (!local) return CommandOutcome::failure(local.error());
    if (!*local) return CommandOutcome::failure_text(DOWNLOAD_INCOMPLETE_TEXT);
    // The last check before anything changes: without a reader window the previous publication
    // stays current.
    if (!ctx.windows || !ctx.windows->has_window(READER_WINDOW))
      return CommandOutcome::failure_text(NO_READER_WINDOW_TEXT);
    // Taken while the modifying lock is still held; keep this order. Both locks end with the
    // block, so the window calls below run without them. `previous` must be copied before the
    // overwrite, for the title failure to restore.
    auto current = state.current_reader_publication->lock();
    same = *current == id;
    previous = *current;
    *current = id;
    summary = std::move(**found);
  }

  const std::string fingerprint = publication_fingerprint(summary);
  if (auto titled = ctx.windows->set_window_title(READER_WINDOW, summary.title + " \u00b7 Brelm Reader"); !titled) {
    // A book the window never announces must not stay "open": edits of it would be refused while nothing shows it.
    // Put the previous one back unless the window closed or another open came in meanwhile.
    auto current = state.current_reader_publication->lock();
    // Example: A was open and B is being opened. If B is still current, A comes back; if another
    // open has set C meanwhile, C stays.
    if (*current == id) *current = previous;
    return window_failure(titled.error());
  }
  // The window's page runs only while a book is open; it starts here, and hears "reader-open" once it has loaded.
  if (auto started = ctx.windows->start_window_page(READER_WINDOW); !started) return window_failure(started.error());
  // With a position the same book is announced again through "reader-open", so the page receives
  // the locator; without one there is nothing new to tell it.
  if (same && !locator_json) return show_reader(ctx, id);

  ReaderOpenPayload payload{id, summary.title, summary.author, summary.format, std::nullopt, locator_json, fingerprint};
  if (summary.cover_path) payload.cover_path = std::filesystem::path(*summary.cover_path);
  ctx.events->emit("reader-open", write_record_text(payload));
  // The command neither waits for the session record nor sees its result.
  if (!same) mark_reading_opened(*ctx.runtime, state, id);
  // Reopening the current book starts no second session. `startSession` false holds back only the
  // session; the book is still marked as opened above.
  if (start_session && !same) start_reading_session(*ctx.runtime, state, *ctx.worker, id);
  return CommandOutcome::null();
}

CommandOutcome show_reader_window(CommandContext& ctx, const CommandArgs& args) {
  const std::string& id = args.text("publicationId");
  // Copies the value in one statement, so the lock is released before the window is shown. If the
  // page prepared A but B has been opened since, the request for A is refused, as it is when no
  // book is open.
  std::optional<std::string> current = *ctx.state->current_reader_publication->lock();
  if (current != id) return CommandOutcome::failure_text(READER_CHANGED_TEXT);
  if (!ctx.windows || !ctx.windows->has_window(READER_WINDOW)) return CommandOutcome::failure_text(NO_READER_WINDOW_TEXT);
  return show_reader(ctx, id);
}

// An id the library does not know keeps an entry without a fingerprint, while a failed lookup
// fails the whole answer. Repeated ids are computed once: a, b, a gives two entries.
LibraryResult<boost::json::value> tab_fingerprints(const AppState& state, const std::vector<std::string>& ids) {
  std::map<std::string, std::optional<std::string>> fingerprints;
  for (const auto& id : ids) {
    if (fingerprints.contains(id)) continue;
    auto summary = get_publication_summary(state, id);
    if (!summary) return summary.error();
    fingerprints[id] = *summary ? std::optional(publication_fingerprint(**summary)) : std::nullopt;
  }
  return write_tab_fingerprints(fingerprints);
}

}  // namespace

std::string publication_fingerprint(const PublicationSummary& summary) {
  // Works on a copy with progress and last-opened time cleared and the shelves sorted, so that
  // reading the book or listing its shelves in another order keeps the fingerprint. Putting it on
  // another shelf changes it.
  PublicationSummary copy = summary;
  copy.progress = 0;
  copy.last_opened_at.reset();
  std::sort(copy.shelf_ids.begin(), copy.shelf_ids.end());
  const std::string text = write_record_text(copy);
  FingerprintHash hash;
  // The length goes first to mark where the text ends and the file numbers begin. The order of the
  // parts belongs to the fingerprint: record, source file, cover.
  hash.add(static_cast<std::uint64_t>(text.size()));
  hash.add(text);
  add_file_state(hash, summary.source_path);
  if (summary.cover_path) add_file_state(hash, *summary.cover_path);
  return hash.hex();
}

void add_reader_window_commands(CommandRegistry& r) {
  r.add_sync("open_reader_window", NEEDS_STATE | NEEDS_WORKER, open_reader_window);
  r.add_sync("show_reader_window", NEEDS_STATE, show_reader_window);
  r.add_sync("show_library_window", NEEDS_NOTHING, [](CommandContext& ctx, const CommandArgs&) {
    // A missing window or a failed show is ignored; the answer is null either way.
    if (ctx.windows && ctx.windows->has_window(MAIN_WINDOW)) (void)ctx.windows->show_window(MAIN_WINDOW);
    return CommandOutcome::null();
  });
  // The list holds one id at most, as the state keeps a single current publication; with no book
  // open it is empty.
  r.add_sync("list_open_publication_ids", NEEDS_STATE, [](CommandContext& ctx, const CommandArgs&) {
    boost::json::array ids;
    auto current = ctx.state->current_reader_publication->lock();
    if (*current) ids.emplace_back(**current);
    return CommandOutcome::json(ids);
  });
  r.add_sync("current_reader_publication_id", NEEDS_STATE, [](CommandContext& ctx, const CommandArgs&) {
    auto current = ctx.state->current_reader_publication->lock();
    if (!*current) return CommandOutcome::null();
    return CommandOutcome::json(boost::json::string(**current));
  });
  r.add_pool("reader_tab_fingerprints", NEEDS_STATE, PoolCommand{[](CommandContext& ctx, const CommandArgs& args) {
                                                      // A reference into the arguments; the job's capture
                                                      // below copies the list, so it does not depend on
                                                      // them. A list that is too long is refused without
                                                      // starting a job.
                                                      const auto& ids = args.texts("publicationIds");
                                                      if (ids.size() > MAX_TAB_FINGERPRINTS)
                                                        return PoolStart{{}, CommandOutcome::failure_text(TOO_MANY_TABS_TEXT)};
                                                      return PoolStart{[state = *ctx.state, ids] {
                                                        auto map = tab_fingerprints(state, ids);
                                                        if (!map) return CommandOutcome::failure(map.error());
                                                        return CommandOutcome::json(*map);
                                                      }};
                                                    },
                                                    {}});
  r.add_sync("show_reader_system_menu", NEEDS_NOTHING, [](CommandContext& ctx, const CommandArgs&) {
    // Only the reader window's own page may ask for this menu; a call from another window is
    // refused.
    if (ctx.window != READER_WINDOW || !ctx.windows) return CommandOutcome::failure_text(WINDOW_ARGUMENT_TEXT);
    if (auto shown = ctx.windows->show_window_menu(READER_WINDOW); !shown) return window_failure(shown.error());
    return CommandOutcome::null();
  });
  r.add_sync("set_reader_window_opacity", NEEDS_NOTHING, [](CommandContext& ctx, const CommandArgs& args) {
    const std::uint8_t percent = args.byte("percent");
    // The lower limit keeps the window visible: 25 percent gives an alpha of 6375 / 100 = 63,
    // rounded down, and 100 percent gives 255. The product is computed as int, so it does not
    // overflow the byte.
    if (percent < 25 || percent > 100 || ctx.window != READER_WINDOW || !ctx.windows)
      return CommandOutcome::failure_text(WINDOW_ARGUMENT_TEXT);
    const auto alpha = static_cast<std::uint8_t>(percent * 255 / 100);
    if (!ctx.windows->set_window_opacity(READER_WINDOW, alpha)) return CommandOutcome::failure_text(OPACITY_FAILED_TEXT);
    return CommandOutcome::null();
  });
}

}  // namespace brelm
