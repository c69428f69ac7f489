// The built-in configuration record, the policy text and the page bridge's grants: what the shell is handed.
#include <gtest/gtest.h>

#include <cstdlib>

#include "config/app_config.hpp"
#include "config/csp.hpp"
#include "platform/shell.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

namespace fs = std::filesystem;

// Checks the values the shell is configured with by calling the builders and comparing their
// results, mostly as exact text or numbers. A base policy is built first and then widened for a
// page with its script hashes and nonce; the app record supplies the window labels that operation
// grants are asked for. Path grants are tried on real files, because links and dot segments count
// there. The folder tests read XDG_DATA_HOME, which must be set before the test program runs.
TEST(config_csp, configured_policy_text) {
  // The whole text is compared, so adding, dropping or reordering a source shows up here. The
  // asset origins stand under images, fonts, media and connections but not under scripts, so a
  // file served by the asset protocol cannot run as a page script.
  EXPECT_EQ(build_content_security_policy(shell_csp_origins()),
            "default-src 'self'; "
            "img-src 'self' asset: asset://localhost data: blob:; "
            "style-src 'self' 'unsafe-inline'; "
            "font-src 'self' asset: asset://localhost data: blob:; "
            "media-src 'self' asset: asset://localhost data: blob:; "
            "connect-src 'self' ipc: ipc://localhost asset: asset://localhost; "
            "frame-src 'self' blob: data:; "
            "worker-src 'self' blob:; "
            "script-src 'self' 'wasm-unsafe-eval';");
}

TEST(config_csp, page_policy_adds_hashes_and_nonce_to_scripts_only) {
  const std::string base = build_content_security_policy(shell_csp_origins());
  const std::string page = policy_for_page(base, {"'sha256-AAA='", "'sha256-BBB='"}, "N0nce");
  // Hashes come first in the order given and the nonce last, all inside the existing script-src
  // and after the sources already there.
  EXPECT_NE(page.find("script-src 'self' 'wasm-unsafe-eval' 'sha256-AAA=' 'sha256-BBB=' 'nonce-N0nce';"),
            std::string::npos)
      << page;
  // A nonce in style-src would switch 'unsafe-inline' off for injected book styles.
  EXPECT_NE(page.find("style-src 'self' 'unsafe-inline'; "), std::string::npos);
  // Equal first and last positions mean the word occurs just once. The value N0nce is spelled with
  // a zero so that it does not count as a second hit.
  EXPECT_EQ(page.find("nonce"), page.rfind("nonce"));
  // A policy without script-src gets one appended. It has to name 'self' again, because an
  // explicit script-src replaces the fallback to default-src.
  EXPECT_EQ(policy_for_page("default-src 'self';", {}, "n"), "default-src 'self'; script-src 'self' 'nonce-n';");
}

TEST(config_csp, nonce_placeholders_are_filled) {
  // Both placeholders receive the same nonce, and the last one shows that plain text outside an
  // attribute is replaced too.
  EXPECT_EQ(fill_nonce_placeholders("<style nonce=\"__BRELM_STYLE_NONCE__\"></style><script nonce=\"__BRELM_SCRIPT_NONCE__\""
                                    "></script>__BRELM_STYLE_NONCE__",
                                    "abc"),
            "<style nonce=\"abc\"></style><script nonce=\"abc\"></script>abc");
}

TEST(config_app, identity_and_the_two_windows) {
  const AppConfig c = build_app_config(packaged_resources());
  EXPECT_EQ(c.product_name, "Brelm Reader");
  EXPECT_EQ(version_text(c.version), "0.9.3");
  // The literal and the build's BRELM_VERSION must agree, so a version change has to touch the
  // expected text as well.
  EXPECT_EQ(version_text(c.version), BRELM_VERSION);
  EXPECT_EQ(c.package_name, "brelm-reader");
  // An assertion that stops the test, since the next lines index both windows. The order counts
  // too: main is first.
  ASSERT_EQ(c.windows.size(), 2u);
  const WindowConfig& main = c.windows[0];
  const WindowConfig& reader = c.windows[1];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(reader.label, "reader");
  EXPECT_EQ(main.title, "Brelm Reader");
  EXPECT_EQ(reader.title, "Brelm Reader 阅读");
  // Order of the four numbers: width, height, minimum width, minimum height.
  EXPECT_EQ(std::tie(main.width, main.height, main.min_width, main.min_height), std::make_tuple(1440, 960, 1024, 720));
  EXPECT_EQ(std::tie(reader.width, reader.height, reader.min_width, reader.min_height),
            std::make_tuple(1280, 820, 900, 640));
  for (const auto* w : {&main, &reader}) {
    EXPECT_EQ(w->url, "index.html");
    EXPECT_TRUE(w->center);
    // Both windows start hidden and have no system frame, so something must show them later, and
    // the page has to draw its own title bar. That is why dragging and minimizing are granted to
    // it below.
    EXPECT_FALSE(w->visible);
    EXPECT_FALSE(w->decorations);
  }
  EXPECT_EQ(std::tie(main.background.r, main.background.g, main.background.b), std::make_tuple(0xEE, 0xF6, 0xF2));
  EXPECT_EQ(std::tie(reader.background.r, reader.background.g, reader.background.b),
            std::make_tuple(0xF7, 0xF5, 0xEF));
  // Four bytes a pixel make 1024 bytes an icon of 256 pixels.
  EXPECT_EQ(c.default_window_icon.rgba.size(), 1024u);
  // Compares addresses: the record points at the shared resource table and holds no copy of it.
  EXPECT_EQ(c.resources, &packaged_resources());
}

TEST(config_app, grants_of_built_in_operations) {
  const AppConfig c = build_app_config(packaged_resources());
  // A grant needs both a known window label and a listed operation. minimize is granted to reader
  // but refused to the label other, and hide is refused to main although other window operations
  // are allowed.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"main", "plugin:window|start_dragging", true},   {"reader", "plugin:window|set_always_on_top", true},
      {"reader", "plugin:window|minimize", true},       {"main", "plugin:dialog|open", true},
      {"main", "plugin:event|emit", true},              {"main", "plugin:app|version", true},
      {"main", "plugin:window|hide", false},            {"reader", "plugin:window|set_title", false},
      {"main", "plugin:window|set_decorations", false}, {"main", "plugin:window|set_max_size", false},
      {"main", "plugin:webview|internal_toggle_devtools", false},
      {"other", "plugin:window|minimize", false},       {"main", "e2e_echo", false},
  };
  for (const auto& [label, op, granted] : cases) EXPECT_EQ(is_operation_granted(c, label, op), granted) << label << " " << op;
}

TEST(config_path_grants, a_granted_folder_covers_what_lies_below_it_and_nothing_else) {
  test::TempDir dir("grants");
  test::write_file(dir / "books/a.epub", "x");
  // books2 begins with the same letters as the granted books, so covering has to compare whole
  // path parts, not text prefixes.
  test::write_file(dir / "books2/b.epub", "x");
  test::write_file(dir / "secret.txt", "x");
  test::write_file(dir / "picked.png", "x");
  fs::create_symlink(dir / "secret.txt", dir / "books/link.txt");
  PathGrants grants;
  grants.grant(dir / "books");
  // Granting a file covers that file alone, while granting a folder covers its content; the caller
  // does not say which it is.
  grants.grant(dir / "picked.png");
  grants.grant(dir / "out/new-export.md");  // a save target that does not exist yet
  EXPECT_TRUE(grants.covers(dir / "books/a.epub"));
  EXPECT_TRUE(grants.covers(dir / "books"));
  EXPECT_TRUE(grants.covers(dir / "picked.png"));
  EXPECT_TRUE(grants.covers(dir / "out/new-export.md"));
  EXPECT_FALSE(grants.covers(dir / "books2/b.epub"));
  // The text starts with the granted folder, but the dot segment leads out of it to secret.txt.
  EXPECT_FALSE(grants.covers(dir / "books/../secret.txt"));
  EXPECT_FALSE(grants.covers(dir / "books/link.txt"));  // judged by where the link leads
  // The granted export file does not open its folder: a sibling in out stays refused.
  EXPECT_FALSE(grants.covers(dir / "out/other.md"));
  EXPECT_FALSE(grants.covers("books/a.epub"));
}

TEST(config_shell, data_root_and_scope_variables_follow_xdg_data_home) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // Must stop the test when the variable is unset, because building a path from a null pointer is
  // undefined.
  ASSERT_NE(xdg, nullptr);
  EXPECT_EQ(local_data_folder(), fs::path(xdg));
  EXPECT_EQ(shell_data_root(), fs::path(xdg) / "Brelm-Reader");
  const ScopeVariables vars = shell_scope_variables();
  EXPECT_EQ(vars.local_data, fs::path(xdg));
  // The two folders are siblings: the library lives under the product name, the app's own local
  // data under its identifier.
  EXPECT_EQ(vars.app_local_data, fs::path(xdg) / "app.brelm.reader");
}

TEST(config_shell, bridge_script_carries_the_window_label_and_channel) {
  const std::string channel = new_bridge_channel();
  EXPECT_EQ(channel.size(), 32u);
  // Each call has to give a new value, otherwise two windows would share a channel.
  EXPECT_NE(channel, new_bridge_channel());
  // The label is passed with its quotes, as a finished script literal, while the channel is passed
  // bare and gets its quotes from the script. Quoting both or neither would break the generated
  // line.
  const std::string script = bridge_script("\"reader\"", channel);
  EXPECT_NE(script.find("const windowLabel = \"reader\";"), std::string::npos);
  EXPECT_NE(script.find("const channel = \"" + channel + "\";"), std::string::npos);
  // No placeholder may remain anywhere in the script, not just at the two places checked above.
  EXPECT_EQ(script.find("__LABEL__"), std::string::npos);
  EXPECT_EQ(script.find("__CHANNEL__"), std::string::npos);
  EXPECT_NE(script.find("ipc://localhost/"), std::string::npos);
}

TEST(config_shell, ipc_calls_need_the_window_channel) {
  const std::string c = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string uri;
    bool taken;
  };
  // The value must match in full: one character less, one more or 32 zeros all fail. A fragment
  // such as #x is cut off before comparing, and channel has to be the first parameter, so x=1
  // ahead of it is refused.
  const Case cases[] = {
      {"ipc://localhost/list_publications?channel=" + c, true},
      {"ipc://localhost/list_publications?channel=" + c + "#x", true},
      {"ipc://localhost/list_publications", false},
      {"ipc://localhost/list_publications?channel=", false},
      {"ipc://localhost/list_publications?channel=" + c.substr(1), false},
      {"ipc://localhost/list_publications?channel=" + c + "0", false},
      {"ipc://localhost/list_publications?channel=" + std::string(32, '0'), false},
      {"ipc://localhost/list_publications?x=1&channel=" + c, false},
  };
  for (const auto& k : cases) EXPECT_EQ(ipc_query_has_channel(k.uri, c), k.taken) << k.uri;
  // Two empty values would compare equal, so an empty channel has to be refused on its own.
  EXPECT_FALSE(ipc_query_has_channel("ipc://localhost/a?channel=", ""));
}

}  // namespace
}  // namespace brelm
