// The process entry of Brelm Reader: hands control to `run` and does nothing else.
#include <clocale>

#include "app/run.hpp"

int main(int argc, char** argv) {
  // Archive entry names and file names are decoded through a UTF-8 character type, whatever the session says.
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "");
  return brelm::run(argc, argv);
}
