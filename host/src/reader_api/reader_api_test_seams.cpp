// Test build only: holds the certificate authority file that the reader API client trusts, and the stand-in
// server's address that the end-to-end tests give the app through its environment.
#include "reader_api/reader_api_test_seams.hpp"

#include <cstdlib>
#include <mutex>

namespace brelm {
namespace {

std::mutex ca_mutex;
std::optional<std::string> ca_path;

}  // namespace

void set_reader_api_test_ca_file(std::optional<std::string> path) {
  std::lock_guard lock(ca_mutex);
  ca_path = std::move(path);
}

std::optional<std::string> reader_api_test_ca_file() {
  std::lock_guard lock(ca_mutex);
  if (ca_path) return ca_path;
  // An end-to-end run hands the certificate of its loopback server to the app through the environment.
  if (const char* file = std::getenv("BRELM_TEST_READER_API_CA_FILE"); file && *file) return std::string(file);
  return std::nullopt;
}

std::optional<std::string> reader_api_test_base_url() {
  if (const char* url = std::getenv("BRELM_TEST_READER_API_BASE_URL"); url && *url) return std::string(url);
  return std::nullopt;
}

}  // namespace brelm
