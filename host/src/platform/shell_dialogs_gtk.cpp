// The page's native dialogs ("plugin:dialog|open", "|save", "|message"): GTK's native file chooser and a message
// dialog, shown without blocking the loop; the answer comes when the user closes the dialog. Every path the user
// picks is granted to this process (the commands that read or write outside the data root accept only those).
// The test build can answer a dialog from BRELM_TEST_DIALOG_ANSWER (JSON) instead of showing it, or from the file
// BRELM_TEST_DIALOG_ANSWER_FILE names, read again at each dialog so that a test can pick something else each time.
// The pages' script dialogs (alert, confirm, prompt, and the question before leaving a page) are GTK message dialogs
// over the window too, answered asynchronously; the test build answers them from BRELM_TEST_SCRIPT_DIALOG_ANSWER, a
// JSON object {"confirm": true|false, "prompt": text|null} (a missing member: true, and the prompt's default text).
#include <boost/json.hpp>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/shell_gtk.hpp"

namespace brelm {
namespace json = boost::json;
namespace {

struct DialogCall {
  GtkShell* shell;
  ShellReplyFn reply;
  bool save = false;
};

std::string utf8_path(const char* filename) {
  gchar* text = g_filename_to_utf8(filename, -1, nullptr, nullptr, nullptr);
  std::string out = text ? text : filename;
  g_free(text);
  return out;
}

void add_filters(GtkFileChooser* chooser, const json::object& args) {
  const json::value* filters = args.if_contains("filters");
  if (!filters || !filters->is_array()) return;
  for (const auto& f : filters->as_array()) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    if (const auto* n = f.as_object().if_contains("name"); n && n->is_string())
      gtk_file_filter_set_name(filter, std::string(n->as_string()).c_str());
    if (const auto* exts = f.as_object().if_contains("extensions"); exts && exts->is_array()) {
      for (const auto& e : exts->as_array()) {
        if (!e.is_string()) continue;
        std::string lower(e.as_string()), upper(lower);
        for (auto& c : lower) c = static_cast<char>(g_ascii_tolower(c));
        for (auto& c : upper) c = static_cast<char>(g_ascii_toupper(c));
        gtk_file_filter_add_pattern(filter, ("*." + lower).c_str());
        if (upper != lower) gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

bool flag(const json::object& args, std::string_view key) {
  const json::value* v = args.if_contains(key);
  return v && v->is_bool() && v->as_bool();
}

std::string text(const json::object& args, std::string_view key) {
  const json::value* v = args.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// Grants what the answer names and sends it.
void answer_paths(GtkShell& shell, const ShellReplyFn& reply, const json::value& answer) {
  auto grant = [&](const json::value& v) {
    if (v.is_string()) shell.path_grants().grant(std::filesystem::path(std::string(v.as_string())));
  };
  if (answer.is_array()) {
    for (const auto& v : answer.as_array()) grant(v);
  } else {
    grant(answer);
  }
  reply(ShellReply{true, json::serialize(answer), "application/json"});
}

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
  json::value answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    json::array paths;
    for (GSList* f = files; f; f = f->next) {
      paths.emplace_back(utf8_path(static_cast<const char*>(f->data)));
      g_free(f->data);
    }
    g_slist_free(files);
    if (gtk_file_chooser_get_select_multiple(chooser)) answer = std::move(paths);
    else if (!paths.empty()) answer = paths.front();
  }
  answer_paths(*call->shell, call->reply, answer);
  g_object_unref(dialog);
}

#ifdef BRELM_TEST_SEAMS
// The test build's stand-in for the user: the answer given in the environment, without a dialog.
std::optional<std::string> test_dialog_answer() {
  if (const char* file = std::getenv("BRELM_TEST_DIALOG_ANSWER_FILE"); file && *file) {
    gchar* contents = nullptr;
    std::string out = "null";  // an unreadable file answers as a cancelled dialog
    if (g_file_get_contents(file, &contents, nullptr, nullptr)) out = contents;
    g_free(contents);
    return out;
  }
  if (const char* given = std::getenv("BRELM_TEST_DIALOG_ANSWER")) return std::string(given);
  return std::nullopt;
}

bool answer_from_environment(GtkShell& shell, const ShellReplyFn& reply, std::string_view op) {
  const std::optional<std::string> given = test_dialog_answer();
  if (!given) return false;
  if (op == "message") {
    reply(ShellReply{true, "null", "application/json"});
    return true;
  }
  boost::system::error_code ec;
  json::value answer = json::parse(*given, ec);
  answer_paths(shell, reply, ec ? json::value(nullptr) : answer);
  return true;
}
#endif

// A script dialog waiting for the user's answer: the page's script stays paused until it is closed.
struct ScriptDialogCall {
  WebKitScriptDialog* dialog;
  GtkWidget* entry = nullptr;  // a prompt's text field
};

void set_script_dialog_answer(WebKitScriptDialog* dialog, bool accepted, const char* prompt_text) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(dialog, accepted);
  // A prompt left unanswered gives the page null; one answered gives the text, possibly empty.
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT && accepted) webkit_script_dialog_prompt_set_text(dialog, prompt_text);
}

// The answer of a dialog kept past its signal (answered later, when the user closes the message dialog).
void finish_script_dialog(WebKitScriptDialog* dialog, bool accepted, const char* prompt_text) {
  set_script_dialog_answer(dialog, accepted, prompt_text);
  webkit_script_dialog_close(dialog);
  webkit_script_dialog_unref(dialog);
}

#ifdef BRELM_TEST_SEAMS
bool answer_script_dialog_from_environment(WebKitScriptDialog* dialog) {
  const char* given = std::getenv("BRELM_TEST_SCRIPT_DIALOG_ANSWER");
  if (!given) return false;
  boost::system::error_code ec;
  json::value parsed = json::parse(given, ec);
  const json::object* answer = !ec ? parsed.if_object() : nullptr;
  const json::value* confirm = answer ? answer->if_contains("confirm") : nullptr;
  const json::value* prompt = answer ? answer->if_contains("prompt") : nullptr;
  // Answered within the signal: WebKit takes the answer when the handler returns.
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    const std::string fallback = webkit_script_dialog_prompt_get_default_text(dialog);
    if (prompt && prompt->is_null()) set_script_dialog_answer(dialog, false, nullptr);
    else
      set_script_dialog_answer(dialog, true,
                               prompt && prompt->is_string() ? prompt->as_string().c_str() : fallback.c_str());
  } else {
    set_script_dialog_answer(dialog, !(confirm && confirm->is_bool()) || confirm->as_bool(), nullptr);
  }
  return true;
}
#endif

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto& window = *static_cast<ShellWindow*>(data);
#ifdef BRELM_TEST_SEAMS
  if (answer_script_dialog_from_environment(dialog)) return TRUE;
#endif
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  const bool question = type != WEBKIT_SCRIPT_DIALOG_ALERT;
  GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(window.window),
                                          GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                          question ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                          webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), gtk_window_get_title(GTK_WINDOW(window.window)));
  auto* call = new ScriptDialogCall{webkit_script_dialog_ref(dialog)};
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    call->entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(call->entry), webkit_script_dialog_prompt_get_default_text(dialog));
    gtk_entry_set_activates_default(GTK_ENTRY(call->entry), TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))), call->entry);
    gtk_widget_show(call->entry);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     std::unique_ptr<ScriptDialogCall> c(static_cast<ScriptDialogCall*>(data));
                     const std::string typed = c->entry ? gtk_entry_get_text(GTK_ENTRY(c->entry)) : "";
                     gtk_widget_destroy(GTK_WIDGET(d));
                     finish_script_dialog(c->dialog, response == GTK_RESPONSE_OK, typed.c_str());
                   }),
                   call);
  gtk_widget_show(box);
  return TRUE;
}

}  // namespace

void attach_script_dialogs(ShellWindow& window) {
  g_signal_connect(window.view, "script-dialog", G_CALLBACK(on_script_dialog), &window);
}

void run_dialog_operation(GtkShell& shell, ShellWindow& caller, std::string_view op, std::string_view body,
                          ShellReplyFn reply) {
  boost::system::error_code ec;
  json::value parsed = json::parse(body.empty() ? std::string_view("{}") : body, ec);
  static const json::object NO_ARGS;
  const json::object& args = !ec && parsed.is_object() ? parsed.as_object() : NO_ARGS;
  if (op != "open" && op != "save" && op != "message") {
    reply(error_reply("unknown dialog operation " + std::string(op)));
    return;
  }
#ifdef BRELM_TEST_SEAMS
  if (answer_from_environment(shell, reply, op)) return;
#endif
  GtkWindow* parent = GTK_WINDOW(caller.window);
  if (op == "message") {
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                               text(args, "message").c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), text(args, "title").c_str());
    auto* call = new DialogCall{&shell, std::move(reply)};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer data) {
                       std::unique_ptr<DialogCall> c(static_cast<DialogCall*>(data));
                       gtk_widget_destroy(GTK_WIDGET(d));
                       c->reply(ShellReply{true, "null", "application/json"});
                     }),
                     call);
    gtk_widget_show(dialog);
    return;
  }
  const bool save = op == "save";
  const bool directory = flag(args, "directory");
  GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = text(args, "title");
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), parent, action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), !save && flag(args, "multiple"));
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    std::string suggested = text(args, "defaultPath");
    if (!suggested.empty())
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser),
                                        std::filesystem::path(suggested).filename().string().c_str());
  }
  add_filters(GTK_FILE_CHOOSER(chooser), args);
  auto* call = new DialogCall{&shell, std::move(reply), save};
  g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace brelm
