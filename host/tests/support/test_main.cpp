// Entry of every host test executable: a UTF-8 locale (archive entry names and file names are decoded through it,
// as in the app) and a private data folder, so no test ever touches the user's real library.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include "support/temp_dir.hpp"

int main(int argc, char** argv) {
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "");
  static brelm::test::TempDir home("home");
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_DATA_HOME", (home.path() / ".local" / "share").c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
