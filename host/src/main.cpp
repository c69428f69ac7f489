// The process entry of Brelm Reader.
#include <clocale>
#include <cstdio>

int main() {
  // Archive entry names and file names are decoded through a UTF-8 character type, whatever the session says.
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "");
  std::puts("Brelm Reader " BRELM_VERSION);
  return 0;
}
