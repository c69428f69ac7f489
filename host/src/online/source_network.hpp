// Host-name resolution and the address test of online sources. In the release build names go to the operating
// system's resolver and only public addresses pass; the test build lets a test map names to loopback addresses.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelm {

struct SourceAddress {
  bool v6 = false;
  unsigned char bytes[16] = {};  // the first 4 for IPv4
  std::string text;              // numeric form, IPv6 without brackets
};

// The distinct addresses of a name and port; none when resolution fails.
std::optional<std::vector<SourceAddress>> resolve_source_host(const std::string& host, std::uint16_t port);

// Whether a source may connect to this address.
bool is_admitted_source_address(const SourceAddress& address);

// The CA file that source clients trust instead of the system's (test build only); none in the release build.
std::optional<std::string> source_ca_file();

// How long a file download of `bytes` may take in all. The low-speed limit alone lets a server that trickles just
// above it hold a download for ever; this deadline grows with the size (a base, plus the size at a floor rate
// far below any usable connection), so a slow but real transfer still ends and a trickle does not. The test build
// may shorten both numbers. Whatever the size, the deadline is at most an hour: a server that announces a large
// file and then trickles it must not hold a task for a day (a real large book at 1 MB/s still arrives in time,
// and a download cut off keeps its bytes for a retry that resumes).
inline constexpr std::chrono::minutes SOURCE_DOWNLOAD_BASE_ALLOWANCE{5};
inline constexpr std::uint64_t SOURCE_DOWNLOAD_FLOOR_BYTES_PER_SECOND = 16 * 1024;
inline constexpr std::chrono::minutes SOURCE_DOWNLOAD_MAX_ALLOWANCE{60};
std::chrono::milliseconds source_download_allowance(std::uint64_t bytes);

// How long a file download may stay below the low-speed limit (1 KiB/s) before it counts as stalled: a silent
// connection (a dropped mobile or NAT link) ends there and is resumed. The test build may shorten it.
inline constexpr std::chrono::seconds SOURCE_DOWNLOAD_STALL_TIME{30};
std::chrono::seconds source_download_stall_time();

}  // namespace brelm
