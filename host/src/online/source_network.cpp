// The resolver and address test of online sources: getaddrinfo and the public-address policy, with the test
// build's name table in front of both.
#include "online/source_network.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "online/source_policy.hpp"

#ifdef BRELM_TEST_SEAMS
#include "online/source_network_test_seams.hpp"
#endif

namespace brelm {
namespace {

std::optional<SourceAddress> parse_numeric(const std::string& text) {
  SourceAddress address;
  address.text = text;
  if (inet_pton(AF_INET, text.c_str(), address.bytes) == 1) return address;
  address.v6 = true;
  if (inet_pton(AF_INET6, text.c_str(), address.bytes) == 1) return address;
  return std::nullopt;
}

std::optional<std::vector<SourceAddress>> system_resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // One socket type is asked for; without it getaddrinfo can list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return std::nullopt;
  std::vector<SourceAddress> out;
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    SourceAddress address;
    if (ai->ai_family == AF_INET) {
      const auto* sa = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
      std::memcpy(address.bytes, &sa->sin_addr, 4);
      inet_ntop(AF_INET, &sa->sin_addr, text, sizeof text);
    } else if (ai->ai_family == AF_INET6) {
      const auto* sa = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
      address.v6 = true;
      std::memcpy(address.bytes, &sa->sin6_addr, 16);
      inet_ntop(AF_INET6, &sa->sin6_addr, text, sizeof text);
    } else {
      // Other families are skipped, so the result can be an empty list rather than none; pin_host
      // treats both as unreachable.
      continue;
    }
    address.text = text;
    // inet_ntop writes equal bytes as equal text, so comparing the text finds duplicates, and the
    // resolver's order is kept.
    bool seen = std::any_of(out.begin(), out.end(), [&](const SourceAddress& a) { return a.text == address.text; });
    if (!seen) out.push_back(std::move(address));
  }
  // The entries in `out` are copies, so the resolver's list can be released here; a failed lookup
  // returned earlier with no list to release.
  freeaddrinfo(found);
  return out;
}

// `v6` decides how many bytes count: all sixteen, or only the first four.
bool public_address(const SourceAddress& address) {
  if (address.v6) {
    std::array<unsigned char, 16> bytes{};
    std::copy(address.bytes, address.bytes + 16, bytes.begin());
    return is_public_ipv6(bytes);
  }
  return is_public_ipv4({address.bytes[0], address.bytes[1], address.bytes[2], address.bytes[3]});
}

}  // namespace

std::optional<std::vector<SourceAddress>> resolve_source_host(const std::string& host, std::uint16_t port) {
#ifdef BRELM_TEST_SEAMS
  // An installed seam replaces the resolver completely: a name it does not list fails instead of
  // going to the system.
  if (auto seam = source_network_seam()) {
    std::string name = host;
    for (char& c : name) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    auto it = seam->hosts.find(name);
    if (it == seam->hosts.end()) return std::nullopt;
    std::vector<SourceAddress> out;
    for (const auto& text : it->second) {
      // Text that is not a numeric address is dropped, so a listed name may still give an empty
      // list.
      if (auto address = parse_numeric(text)) out.push_back(*address);
    }
    return out;
  }
#endif
  return system_resolve(host, port);
}

bool is_admitted_source_address(const SourceAddress& address) {
#ifdef BRELM_TEST_SEAMS
  if (auto seam = source_network_seam()) {
    // The table decides only for 127.x.x.x; anything else, "::1" included, still has to pass the
    // public test below.
    if (!address.v6 && address.bytes[0] == 127) return seam->private_addresses.count(address.text) == 0;
  }
#endif
  return public_address(address);
}

std::optional<std::string> source_ca_file() {
#ifdef BRELM_TEST_SEAMS
  if (auto seam = source_network_seam()) return seam->ca_file;
#endif
  return std::nullopt;
}

// With the default numbers, 10 MiB at 16 KiB/s is 640 s, plus the 300 s base gives 940 s. Whole
// seconds and the remainder are converted separately, so 24576 bytes count as 1000 + 500 ms.
std::chrono::milliseconds source_download_allowance(std::uint64_t bytes) {
  std::chrono::milliseconds base = SOURCE_DOWNLOAD_BASE_ALLOWANCE;
  std::uint64_t rate = SOURCE_DOWNLOAD_FLOOR_BYTES_PER_SECOND;
#ifdef BRELM_TEST_SEAMS
  if (auto seam = source_network_seam()) {
    base = seam->download_base_allowance.value_or(base);
    // At least 1, because the rate is a divisor below.
    rate = std::max<std::uint64_t>(seam->download_floor_bytes_per_second.value_or(rate), 1);
  }
#endif
  // 2 GiB (the largest staged file) at the floor rate is well inside the range of milliseconds.
  const auto allowance = base + std::chrono::milliseconds(bytes / rate * 1000 + bytes % rate * 1000 / rate);
  // The type is named because the two values use different units. With the default numbers the cap
  // takes over above 54,067,200 bytes (3300 s at the floor rate).
  return std::min<std::chrono::milliseconds>(allowance, SOURCE_DOWNLOAD_MAX_ALLOWANCE);
}

std::chrono::seconds source_download_stall_time() {
#ifdef BRELM_TEST_SEAMS
  if (auto seam = source_network_seam(); seam && seam->download_stall_time) return *seam->download_stall_time;
#endif
  return SOURCE_DOWNLOAD_STALL_TIME;
}

}  // namespace brelm
