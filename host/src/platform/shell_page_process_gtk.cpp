// The reader page's process on the GTK shell: starting, ending and replacing a window's page, which web process
// holds it and how much memory that has, and what happens when the process ends (a crash, its memory ceiling) or
// stops answering past its bound: the window is told and gets a fresh page, so a heavy book never leaves
// a frozen or dead window behind.
#include "config/app_config.hpp"
#include "platform/child_watchdog.hpp"
#include "platform/page_ceiling.hpp"
#include "platform/shell_gtk.hpp"
#include "platform/startup_trace.hpp"
#include "platform/web_processes.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

namespace brelm {

bool GtkShell::start_page(std::string_view label) {
  ShellWindow* w = window_by_label(label);
  if (!w) return false;
  if (!w->view) {
    create_view(*w);
  } else if (w->reload_timer) {
    // A page waiting out its back-off after its process ended: whoever starts it needs it now.
    g_source_remove(w->reload_timer);
    w->reload_timer = 0;
    load_page(*w, w->reload_query);
  }
  return true;
}

bool GtkShell::end_page(std::string_view label) {
  ShellWindow* w = window_by_label(label);
  if (!w) return false;
  if (!w->view) return true;
  WebKitWebView* view = w->view;
  w->view = nullptr;
  w->page_committed = false;
  w->recovering = false;
  if (w->reload_timer) g_source_remove(w->reload_timer);
  w->reload_timer = 0;
  w->process = 0;
  w->held_events.clear();
  stop_silence_watch(*w);
  // Taken out of the window now, so that a fresh view can take its place at once; destroyed from the idle queue,
  // as the call may come from inside one of this view's own requests, which must finish before the view goes. The
  // page has saved (or had its bound), so its process is ended outright: one still busy with a heavy book would
  // hear of its page's end only once that work is done.
  g_object_ref(view);
  gtk_container_remove(GTK_CONTAINER(w->window), GTK_WIDGET(view));
  post_to_ui([view] {
    gtk_widget_destroy(GTK_WIDGET(view));
    g_object_unref(view);
  });
  return true;
}

// Ended by the API's call and with no silence behind it, the end is the host's own doing: nothing is loaded again.
bool GtkShell::end_page_process(std::string_view label) {
  ShellWindow* w = window_by_label(label);
  if (!w) return false;
  if (w->view) webkit_web_view_terminate_web_process(w->view);
  return true;
}

bool GtkShell::replace_page(std::string_view label) {
  ShellWindow* w = window_by_label(label);
  if (!w) return false;
  end_page(label);
  create_view(*w);
  return true;
}

std::optional<std::uint64_t> GtkShell::page_memory_bytes(std::string_view label) {
  ShellWindow* w = window_by_label(label);
  if (!w || !w->view || w->process == 0) return std::nullopt;
  for (const auto& p : web_process_children()) {
    if (p.pid == w->process && p.start_ticks == w->process_start) return process_private_bytes(p.pid);
  }
  return std::nullopt;
}

// WebKit starts a view's web process as the view first loads, so when a page commits, its process is the newest web
// process that no other window holds.
void GtkShell::note_web_process(ShellWindow& w) {
  nudge_child_watchdog();  // a new web process (and, with the first page, the network process) to list
  const auto children = web_process_children();
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    bool held = false;
    for (const auto& other : windows_) {
      held = held || (other.get() != &w && other->process == it->pid && other->process_start == it->start_ticks);
    }
    if (held) continue;
    w.process = it->pid;
    w.process_start = it->start_ticks;
    if (memory_watch_) {
      memory_watch_->watch(w.config->label, w.process, w.process_start, page_memory_ceiling_bytes(w.config->label));
    }
    watch_network_process();
    return;
  }
  w.process = 0;
}

namespace {

// The test build may set a lower ceiling, so that a test reaches it with a few hundred megabytes of blobs.
std::uint64_t network_ceiling_bytes() {
#ifdef BRELM_TEST_SEAMS
  if (const char* given = std::getenv("BRELM_TEST_NETWORK_CEILING_MB"); given && *given) {
    if (const long long mb = std::atoll(given); mb > 0) return static_cast<std::uint64_t>(mb) << 20;
  }
#endif
  return page_memory_ceiling_bytes(NETWORK_PROCESS_LABEL);
}

}  // namespace

// Asked at each commit: WebKit starts its network process for the first page and again after it ended; the watch
// takes a process it already watches as the same one.
void GtkShell::watch_network_process() {
  if (!memory_watch_) return;
  for (const auto& p : network_process_children()) {
    memory_watch_->watch(std::string(NETWORK_PROCESS_LABEL), p.pid, p.start_ticks, network_ceiling_bytes());
  }
}

// The network process was ended at its ceiling: the reader page's blobs went with it, so its process is ended too,
// through the watch, and its page comes back with the memory mark (see page_ceiling.hpp).
void GtkShell::network_process_ended() {
  ShellWindow* reader = window_by_label(READER_WINDOW_LABEL);
  if (!reader || !reader->view || reader->process == 0 || !memory_watch_) return;
  memory_watch_->end(reader->process, reader->process_start);
}

bool GtkShell::page_running(std::string_view label) {
  ShellWindow* w = window_by_label(label);
  return w && w->view;
}

void GtkShell::page_load_changed(ShellWindow& w, WebKitLoadEvent event) {
  if (event == WEBKIT_LOAD_STARTED) w.page_committed = false;
  if (event != WEBKIT_LOAD_COMMITTED) return;
  w.page_committed = true;
  w.recovering = false;
  w.silence.stirred(UnresponsiveWatch::Clock::now());
  note_web_process(w);
  auto held = std::move(w.held_events);
  w.held_events.clear();
  for (const auto& [event_name, payload] : held) deliver_event(w, event_name, payload);
}

// Loaded again from the idle queue (or after the handler's delay), not inside the signal. Without a handler: the
// library page as it was (its saves went to the host as they happened), the reader page with "interrupted" (and how
// it ended) so that it shows the book's error with its retry instead of opening the book that may have ended the
// process. An end the host asked for counts only when it was the end of a silent page; every other (a view being
// destroyed) is the host's own doing.
void GtkShell::web_process_terminated(ShellWindow& w, WebKitWebProcessTerminationReason reason) {
  const bool silent = std::exchange(w.ending_silent, false);
  if (!w.view || (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API && !silent)) return;
  stop_silence_watch(w);
  // The memory watch ends a process with a signal, which WebKit reports as a crash.
  const bool over_ceiling = memory_watch_ && w.process != 0 && memory_watch_->take_ended(w.process, w.process_start);
  const PageEnd how = reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API ? PageEnd::Unresponsive
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT || over_ceiling ? PageEnd::OverMemory
                                                                                           : PageEnd::Crashed;
  const char* why = how == PageEnd::Unresponsive ? "stopped answering"
                    : how == PageEnd::OverMemory ? "memory limit"
                                                 : "crashed";
  std::fprintf(stderr, "the web process of the %s window ended (%s); its page is loaded again\n",
               w.config->label.c_str(), why);
  startup_trace("page " + w.config->label + " process ended (" + why + ")");
  w.page_committed = false;
  w.recovering = true;
  w.process = 0;
  PageRecovery recovery{page_starts_with_window(*w.config) ? "" : interrupted_query(how), std::chrono::milliseconds(0)};
  if (page_ended_) recovery = page_ended_(w.config->label, how);
  w.reload_query = recovery.query;
  if (w.reload_timer) g_source_remove(w.reload_timer);
  w.reload_timer = 0;
  if (recovery.delay.count() > 0) {
    // A page that keeps dying waits before each new start; start_page cuts the wait short.
    w.reload_timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(recovery.delay.count()),
        +[](gpointer data) -> gboolean {
          auto* window = static_cast<ShellWindow*>(data);
          window->reload_timer = 0;
          window->shell->reload_after_end(*window);
          return G_SOURCE_REMOVE;
        },
        &w, nullptr);
    return;
  }
  WebKitWebView* view = w.view;
  post_to_ui([this, label = w.config->label, view] {
    ShellWindow* window = window_by_label(label);
    if (!window || window->view != view) return;
    reload_after_end(*window);
  });
}

void GtkShell::reload_after_end(ShellWindow& w) {
  if (!w.view || !w.recovering) return;
  load_page(w, w.reload_query);
}

// WebKit marks a view's process unresponsive once it leaves a message unanswered for a few seconds, and responsive
// again when it answers.
void GtkShell::responsiveness_changed(ShellWindow& w) {
  const bool responsive = webkit_web_view_get_is_web_process_responsive(w.view);
  startup_trace("page " + w.config->label + (responsive ? " responsive" : " unresponsive"));
  w.silence.responsive_changed(responsive, UnresponsiveWatch::Clock::now());
}

namespace {

struct LifeSign {
  GtkShell* shell;
  std::string label;
  WebKitWebView* view;  // compared only, never touched: the view may be gone when the answer comes
  std::uint64_t question;
  UnresponsiveWatch::Clock::time_point asked_at;
};

void on_life_sign(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<LifeSign> sign(static_cast<LifeSign*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);  // a process that died answers with an error: its end is reported on its own
  ShellWindow* w = sign->shell->window_by_label(sign->label);
  if (!w || w->view != sign->view || w->question != sign->question) return;
  // Test build: a page that kept the host waiting long is noted, to size the bound against legitimate work.
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(UnresponsiveWatch::Clock::now() -
                                                                            sign->asked_at);
  if (waited >= std::chrono::seconds(2)) {
    startup_trace("page " + sign->label + " answered after " + std::to_string(waited.count()) + " ms");
  }
  w->silence.answered(UnresponsiveWatch::Clock::now());
}

}  // namespace

// Only a shown page is asked: a hidden one holds no book the reader waits for, and is left to sleep. A page that
// has not committed yet is loading, which WebKit's own load handling covers.
void GtkShell::watch_silence(ShellWindow& w) {
  if (!w.view) return;
  const auto now = UnresponsiveWatch::Clock::now();
  if (w.silence.due(now)) {
    end_silent_page(w);
    return;
  }
  if (!w.page_committed || !gtk_widget_get_visible(w.window) || !w.silence.may_ask(now)) return;
  w.silence.asked(now);
  webkit_web_view_evaluate_javascript(w.view, "0", -1, nullptr, nullptr, nullptr, on_life_sign,
                                      new LifeSign{this, w.config->label, w.view, w.question, now});
}

// Ended as a crash would end it, so that the window gets a fresh page and the book's tab its message; WebKit reports
// this end as one the API asked for, which the flag tells apart from the end of a destroyed view.
void GtkShell::end_silent_page(ShellWindow& w) {
  std::fprintf(stderr, "the %s window's page went without answering past its bound; its web process is ended\n",
               w.config->label.c_str());
  startup_trace("page " + w.config->label + " silent past its bound");
  stop_silence_watch(w);
  w.ending_silent = true;
  webkit_web_view_terminate_web_process(w.view);
}

void GtkShell::stop_silence_watch(ShellWindow& w) {
  w.silence.reset();
  ++w.question;
}

}  // namespace brelm
