// Test build only: the process-wide name table of the source network seam.
#include "online/source_network_test_seams.hpp"

#include <cstdlib>
#include <mutex>

#include <boost/json.hpp>

namespace brelm {
namespace {

std::mutex& seam_mutex() {
  static std::mutex m;
  return m;
}

std::optional<SourceNetworkSeam>& seam_slot() {
  static std::optional<SourceNetworkSeam> slot;
  return slot;
}

}  // namespace

void set_source_network_seam(std::optional<SourceNetworkSeam> seam) {
  std::lock_guard lock(seam_mutex());
  seam_slot() = std::move(seam);
}

std::optional<SourceNetworkSeam> source_network_seam() {
  std::lock_guard lock(seam_mutex());
  return seam_slot();
}

void apply_source_network_seam_from_environment() {
  const char* given = std::getenv("BRELM_TEST_ONLINE_HOSTS");
  if (!given || !*given) return;
  boost::system::error_code ec;
  boost::json::value table = boost::json::parse(given, ec);
  if (ec || !table.is_object()) return;
  SourceNetworkSeam seam;
  // The CA of the run's loopback TLS servers, trusted by the source clients in place of the system's.
  if (const char* ca = std::getenv("BRELM_TEST_ONLINE_CA_FILE"); ca && *ca) seam.ca_file = std::string(ca);
  for (const auto& [name, addresses] : table.get_object()) {
    if (!addresses.is_array()) continue;
    auto& list = seam.hosts[std::string(name)];
    for (const auto& a : addresses.get_array()) {
      if (a.is_string()) list.emplace_back(a.get_string());
    }
  }
  set_source_network_seam(std::move(seam));
}

}  // namespace brelm
