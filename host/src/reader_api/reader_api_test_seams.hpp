// Test build only: the certificate authority file that the reader API client trusts instead of the system's, and
// the address that replaces the built-in base URL, so that tests can run a TLS server of their own on loopback.
#pragma once

#ifdef BRELM_TEST_SEAMS

#include <optional>
#include <string>

namespace brelm {

void set_reader_api_test_ca_file(std::optional<std::string> path);
// The file set above, else the one named by BRELM_TEST_READER_API_CA (the end-to-end tests' server).
std::optional<std::string> reader_api_test_ca_file();
// "BRELM_TEST_READER_API_BASE_URL" of the environment: the address that replaces the product's reader API address.
std::optional<std::string> reader_api_test_base_url();

}  // namespace brelm

#endif
