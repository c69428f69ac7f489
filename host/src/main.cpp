// The process entry of Brelm Reader: builds the built-in configuration, brings up the shell with its two hidden
// windows and runs its loop until an exit is requested.
#include <clocale>
#include <cstdio>

#include "config/app_config.hpp"
#include "platform/shell.hpp"
#ifdef BRELM_TEST_SEAMS
#include "platform/shell_test_seams.hpp"
#endif

int main(int argc, char** argv) {
  // Archive entry names and file names are decoded through a UTF-8 character type, whatever the session says.
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "");
  (void)argc;
  (void)argv;
  const brelm::AppConfig config = brelm::build_app_config(brelm::packaged_resources());

  brelm::ShellOptions options;
  options.config = &config;
  options.web_data_dir = brelm::shell_data_root() / "webview";
  options.scope_variables = brelm::shell_scope_variables();
#ifdef BRELM_TEST_SEAMS
  // The release entry reads no arguments; the test build lets WebDriver take the windows over.
  brelm::apply_test_arguments(argc, argv, options);
#endif
  auto shell = brelm::create_shell(std::move(options));
  if (!shell) {
    std::fprintf(stderr, "Brelm Reader: %s\n", brelm::library_error_message(shell.error()).c_str());
    return 101;
  }
  brelm::CommandHandler commands;
#ifdef BRELM_TEST_SEAMS
  commands = brelm::with_e2e_test_commands(**shell, std::move(commands));
#endif
  (*shell)->set_command_handler(std::move(commands));
  return (*shell)->run();
}
