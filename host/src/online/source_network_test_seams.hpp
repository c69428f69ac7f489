// Test build only: a name table that stands in for the resolver of online sources, addresses of 127.0.0.0/8
// admitted by the address test except those a test marks as private, a CA file for loopback TLS servers, and
// loopback stand-ins for the Microsoft Graph and identity-platform addresses.
#pragma once

#ifdef BRELM_TEST_SEAMS

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace brelm {

struct SourceNetworkSeam {
  std::map<std::string, std::vector<std::string>> hosts;  // lower-case name -> numeric addresses
  std::set<std::string> private_addresses;                // loopback addresses the test treats as private
  std::optional<std::string> ca_file;
  // Stand-ins for the built-in Microsoft Graph base ("https://host/v1.0/") and identity-platform origin.
  std::optional<std::string> graph_base;
  std::optional<std::string> identity_origin;
  // In place of SOURCE_DOWNLOAD_BASE_ALLOWANCE and SOURCE_DOWNLOAD_FLOOR_BYTES_PER_SECOND.
  std::optional<std::chrono::milliseconds> download_base_allowance;
  std::optional<std::uint64_t> download_floor_bytes_per_second;
  // In place of SOURCE_DOWNLOAD_STALL_TIME.
  std::optional<std::chrono::seconds> download_stall_time;
};

// Installs (or, with none, removes) the seam for every source request of the process.
void set_source_network_seam(std::optional<SourceNetworkSeam> seam);
std::optional<SourceNetworkSeam> source_network_seam();
// The end-to-end runs of the app: BRELM_TEST_ONLINE_HOSTS, a JSON object of host name -> numeric addresses, becomes
// the seam's name table, and BRELM_TEST_ONLINE_CA_FILE its CA file (nothing happens without the name table).
void apply_source_network_seam_from_environment();

}  // namespace brelm

#endif
