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
  if (!ca_path) {
    if (const char* env = std::getenv("BRELM_TEST_READER_API_CA"); env && *env) return std::string(env);
  }
  return ca_path;
}

std::optional<std::string> reader_api_test_base_url() {
  if (const char* env = std::getenv("BRELM_TEST_READER_API_BASE"); env && *env) return std::string(env);
  return std::nullopt;
}

}  // namespace brelm
