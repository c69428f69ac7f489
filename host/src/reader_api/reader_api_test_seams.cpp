// Test build only: holds the certificate authority file that the reader API client trusts.
#include "reader_api/reader_api_test_seams.hpp"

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
  return ca_path;
}

}  // namespace brelm
