#include "app/shell_app.hpp"

#include <boost/json.hpp>
#include <cstdio>
#include <utility>

#include "app/app_icons.hpp"
#include "config/resources.hpp"
#include "platform/crypto.hpp"
#include "platform/memory_pages.hpp"
#include "platform/startup_trace.hpp"

namespace brelm {
namespace {

// The library window's word that its first screen is painted; the host starts the pages it keeps ahead of need.
constexpr std::string_view LIBRARY_PAINTED_EVENT = "library-painted";
// Longer than the pauses between the resources of a page that loads or warms up, or of a book's open.
constexpr std::chrono::milliseconds MEMORY_RELEASE_DELAY{10000};

// What serving a page left with the host: the blocks its allocator keeps free, and the pages of the packaged
// resources that were read (compressed scripts and fonts, up to some 4 MiB), mapped in again from the file cache
// when a page asks for more of its code.
void release_served_memory() {
  release_free_memory();
  const std::string_view packed = packaged_resources().compressed_extent();
  release_file_pages(packed.data(), packed.size());
}

LibraryError no_window(std::string_view label) { return LibraryError::other("窗口不存在：" + std::string(label)); }

// Ends the exit once the bound has passed, whatever the windows answered. A free coroutine, not a lambda: the
// compiler mishandles lambdas with captures inside co_await.
Task<void> exit_after(Runtime* runtime, std::chrono::milliseconds bound, std::function<void()> finish) {
  co_await runtime->sleep_for(bound);
  runtime->post_to_interface(std::move(finish));
}

std::string mebibytes(std::optional<std::uint64_t> bytes) {
  return bytes ? std::to_string(*bytes >> 20) + " MiB" : std::string("size unknown");
}

}  // namespace

ShellApp::ShellApp(Shell& shell, const AppConfig& config, Runtime& runtime)
    : shell_(shell), config_(config), runtime_(runtime) {
  shell_.set_page_event_listener([this](std::string_view e, std::string_view p) { page_event(e, p); });
  shell_.set_page_ended_handler([this](std::string_view label, PageEnd how) { return page_ended(label, how); });
  shell_.set_resource_served_listener([this] { release_memory_when_quiet(); });
}

std::optional<std::filesystem::path> ShellApp::app_identifier_folder() {
  return brelm::local_data_folder() / config_.identifier;
}

std::optional<std::filesystem::path> ShellApp::local_data_folder() { return brelm::local_data_folder(); }

bool ShellApp::has_window(std::string_view label) { return find_window(config_, label) != nullptr; }

LibraryResult<void> ShellApp::show_window(std::string_view label) {
  if (!shell_.show_window(label) || !shell_.focus_window(label)) return no_window(label);
  return {};
}

LibraryResult<void> ShellApp::hide_window(std::string_view label) {
  if (!shell_.hide_window(label)) return no_window(label);
  return {};
}

LibraryResult<void> ShellApp::set_window_title(std::string_view label, std::string_view title) {
  if (!shell_.set_window_title(label, title)) return no_window(label);
  return {};
}

LibraryResult<void> ShellApp::set_window_opacity(std::string_view label, std::uint8_t alpha) {
  if (!has_window(label)) return no_window(label);
  if (!shell_.set_window_opacity(label, alpha / 255.0))
    return LibraryError::other("the window cannot be made translucent: no compositor runs");
  return {};
}

LibraryResult<void> ShellApp::show_window_menu(std::string_view label) {
  if (!has_window(label)) return no_window(label);
  // Queued so that the command's answer is not held up by the menu; a window manager without the menu shows
  // nothing, which is not an error.
  shell_.post_to_ui([&shell = shell_, window = std::string(label)] { shell.show_window_menu(window); });
  return {};
}

LibraryResult<void> ShellApp::set_window_icons(std::string_view label) {
  std::vector<std::string_view> pngs;
  for (int size : APP_ICON_SIZES) pngs.push_back(app_icon_png(size));
  if (!shell_.set_window_icons(label, pngs)) return no_window(label);
  return {};
}

void ShellApp::on_close_request(std::string_view label, std::function<bool()> handler) {
  shell_.set_close_request_handler(label, std::move(handler));
}

void ShellApp::emit(std::string_view event, std::string payload_json) { shell_.emit_to_all(event, payload_json); }

void ShellApp::flush_windows_then_exit(int code, std::chrono::milliseconds bound) {
  if (exiting_) return;
  exiting_ = true;
  exit_code_ = code;
  exit_request_id_ = "exit:" + new_uuid_v4();
  // Only the windows whose pages run can answer; a reader window with no book open has none.
  for (const auto& w : config_.windows) {
    if (shell_.page_running(w.label)) awaiting_.insert(w.label);
  }
  boost::json::object payload{{"requestId", exit_request_id_}};
  shell_.emit_to_all("reader-flush-request", boost::json::serialize(payload));
  runtime_.spawn([this, bound]() { return exit_after(&runtime_, bound, [this] { finish_exit_past_bound(); }); });
}

// A page still busy past the bound (a heavy chapter's layout holds its main thread) would hold the quit for as long
// as its work runs: its process is ended, as its saves had their time, and the quit goes on.
void ShellApp::finish_exit_past_bound() {
  for (const auto& label : awaiting_) {
    std::fprintf(stderr, "the %s window's page did not save within the quit's bound; its web process is ended\n",
                 label.c_str());
    shell_.end_page_process(label);
  }
  awaiting_.clear();
  finish_exit();
}

void ShellApp::page_event(std::string_view event, std::string_view payload_json) {
  if (event == LIBRARY_PAINTED_EVENT) {
    // Posted: the word arrives inside the library page's own request, and a view is not made in there.
    shell_.post_to_ui([this] { first_paint_passed(); });
    return;
  }
  if (event != "reader-flush-complete") return;
  boost::system::error_code ec;
  auto payload = boost::json::parse(payload_json, ec);
  const auto* obj = ec ? nullptr : payload.if_object();
  if (!obj) return;
  const auto* id = obj->if_contains("requestId");
  const auto* window = obj->if_contains("window");
  if (!id || !id->is_string() || !window || !window->is_string()) return;
  const std::string label(window->as_string());
  if (auto releasing = releasing_pages_.find(label);
      releasing != releasing_pages_.end() && releasing->second == id->as_string()) {
    const auto* refused = obj->if_contains("refusedByBounds");
    const bool refused_by_bounds = refused && refused->is_bool() && refused->as_bool();
    // Posted, as above: the page may be ended, and the answer is one of its own requests.
    shell_.post_to_ui([this, label, request_id = std::string(id->as_string()), refused_by_bounds] {
      finish_page_release(label, request_id, true, refused_by_bounds);
    });
    return;
  }
  if (!exiting_ || id->as_string() != exit_request_id_) return;
  if (auto it = awaiting_.find(label); it != awaiting_.end()) awaiting_.erase(it);
  if (awaiting_.empty()) finish_exit();
}

LibraryResult<void> ShellApp::start_window_page(std::string_view label) {
  releasing_pages_.erase(std::string(label));  // a page about to be replaced is kept for the book that opens now
  if (!shell_.start_page(label)) return no_window(label);
  return {};
}

void ShellApp::keep_page_loaded(std::string_view label) {
  preloaded_labels_.insert(std::string(label));
  if (first_painted_) preload_pages();
  else await_first_paint();
}

void ShellApp::spawn_blocking_after_first_paint(std::function<void()> job) {
  if (first_painted_) {
    spawn_blocking(std::move(job));
    return;
  }
  after_first_paint_.push_back(std::move(job));
  await_first_paint();
}

// Should the library window's word never come (its page failed to load), what waits for it starts after the bound.
void ShellApp::await_first_paint() {
  if (awaiting_first_paint_) return;
  awaiting_first_paint_ = true;
  runtime_.spawn([this]() { return exit_after(&runtime_, READER_PRELOAD_BOUND, [this] { first_paint_passed(); }); });
}

void ShellApp::first_paint_passed() {
  if (first_painted_) return;
  first_painted_ = true;
  // The library page's frame with its own splash is on the screen: the window's drawing of it beneath goes.
  shell_.end_native_splash(MAIN_WINDOW_LABEL);
  preload_pages();
  for (auto& job : std::exchange(after_first_paint_, {})) spawn_blocking(std::move(job));
}

void ShellApp::preload_pages() {
  if (preloaded_) return;
  preloaded_ = true;
  for (const auto& label : preloaded_labels_) {
    if (shell_.page_running(label)) continue;
    startup_trace("page " + label + " preloaded");
    shell_.start_page(label);
  }
}

// A page's load, and an open whose format code the reader page had not loaded yet, each serve a burst of packaged
// resources; the release comes once the last burst has been quiet for the delay, so that it drops no page a page
// is still reading, and comes again after every later burst.
void ShellApp::release_memory_when_quiet() {
  const std::uint64_t call = ++release_calls_;
  runtime_.spawn([this, call]() {
    return exit_after(&runtime_, MEMORY_RELEASE_DELAY, [this, call] {
      if (call == release_calls_) release_served_memory();
    });
  });
}

// The page answers save requests whose id starts "exit:" with its window's label (exitFlush.ts); the host then
// decides whether it stays loaded for the next book.
void ShellApp::release_window_page(std::string_view label) {
  if (!shell_.page_running(label)) {
    shell_.start_page(label);
    return;
  }
  const std::string request_id = "exit:page:" + new_uuid_v4();
  releasing_pages_.insert_or_assign(std::string(label), request_id);
  boost::json::object payload{{"requestId", request_id}};
  shell_.emit_to_all("reader-flush-request", boost::json::serialize(payload));
  runtime_.spawn([this, label = std::string(label), request_id]() {
    return exit_after(&runtime_, PAGE_FLUSH_BOUND,
                      [this, label, request_id] { finish_page_release(label, request_id, false, false); });
  });
}

void ShellApp::finish_page_release(const std::string& label, const std::string& request_id, bool answered,
                                   bool refused_by_bounds) {
  auto it = releasing_pages_.find(label);
  if (it == releasing_pages_.end() || it->second != request_id) return;  // opened again, died, or already done
  releasing_pages_.erase(it);
  // Once the book's last answers are done with (or a fresh page has loaded), the allocator gives back what it keeps
  // free.
  release_memory_when_quiet();
  const auto bytes = shell_.page_memory_bytes(label);
  if (reader_page_after_close(answered, refused_by_bounds, bytes) == ReaderPageAfterClose::Keep) {
    startup_trace("page " + label + " kept (" + mebibytes(bytes) + ")");
    return;
  }
  startup_trace("page " + label + " replaced (" + mebibytes(bytes) + (answered ? "" : ", no answer") +
                (refused_by_bounds ? ", refused by bounds" : "") + ")");
  shell_.replace_page(label);
}

bool ShellApp::holds_book(std::string_view label) {
  if (label != READER_WINDOW || !state_) return false;
  return state_->current_reader_publication->lock()->has_value();
}

// The library page is loaded again as it was, told how the last one ended so that it says so, at once the first
// time; one that keeps dying (a listing that passes its memory ceiling each time, say) waits longer before each new
// start rather than loop. The reader page that
// showed a book is told it was interrupted, and by what (a crash, the memory ceiling, the bound on silence), so that
// it shows the book's error in those words with its retry; a spare (no book) is started again plainly, waiting
// longer each time it keeps dying.
PageRecovery ShellApp::page_ended(std::string_view label, PageEnd how) {
  releasing_pages_.erase(std::string(label));  // the page is fresh once loaded again
  if (label != READER_WINDOW)
    return {interrupted_query(how), library_backoff_.after_death(SpareRestartBackoff::Clock::now())};
  if (holds_book(label)) return {interrupted_query(how), std::chrono::milliseconds(0)};
  return {"", spare_backoff_.after_death(SpareRestartBackoff::Clock::now())};
}

void ShellApp::finish_exit() { shell_.request_exit(exit_code_); }

LibraryResult<void> ShellApp::create_tray(const TraySpec& spec, TrayMenuHandler on_menu, TrayEventHandler on_event) {
  auto tray = create_tray_icon(spec, std::move(on_menu), std::move(on_event));
  if (!tray) return tray.error();
  tray_ = std::move(*tray);
  return {};
}

void ShellApp::manage_state(AppState state) {
  state_ = state;
  if (dispatcher_) dispatcher_->managed().manage_state(std::move(state));
}

void ShellApp::manage_worker(SyncWorker worker) {
  if (dispatcher_) dispatcher_->managed().manage_worker(std::move(worker));
}

void ShellApp::spawn_blocking(std::function<void()> job) { runtime_.post_blocking(std::move(job)); }

std::stop_token ShellApp::background_stop() { return runtime_.stop_token(); }

}  // namespace brelm
