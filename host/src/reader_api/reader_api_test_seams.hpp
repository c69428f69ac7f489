// Test build only: the certificate authority file that the reader API client trusts instead of the system's, so
// that tests can run a TLS server of their own on the loopback address.
#pragma once

#ifdef BRELM_TEST_SEAMS

#include <optional>
#include <string>

namespace brelm {

void set_reader_api_test_ca_file(std::optional<std::string> path);
std::optional<std::string> reader_api_test_ca_file();
// "BRELM_TEST_READER_API_BASE_URL" of the environment: the address that replaces the product's reader API address.
std::optional<std::string> reader_api_test_base_url();

}  // namespace brelm

#endif
