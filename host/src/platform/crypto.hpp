// Hashes, random identifiers and Base64 on OpenSSL: content hashes are lower-case hexadecimal SHA-256, identifiers the
// system makes are random UUIDs version 4.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/library_error.hpp"

namespace brelm {

// "xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx", lower case, from the cryptographic random source.
std::string new_uuid_v4();
std::string random_bytes(std::size_t count);

std::string to_hex(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
// MD5 in lower-case hexadecimal, for protocols that still name it (HTTP Digest logins); never for content.
std::string md5_hex(std::string_view bytes);
// HMAC-SHA-256 of `data` under `key`: the 32 raw bytes.
std::string hmac_sha256(std::string_view key, std::string_view data);

// Incremental SHA-256 for data that arrives in pieces (a file being copied while it is hashed).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  void update(const void* data, std::size_t size);
  std::string hex_digest();  // ends the hash

 private:
  void* ctx_;  // EVP_MD_CTX
};

struct FileDigest {
  std::string hex;  // 64 lower-case hexadecimal digits
  std::uint64_t size_bytes = 0;  // bytes hashed
};
// Streams the file once; `Io` with the system's message when it cannot be read.
LibraryResult<FileDigest> sha256_file_digest(const std::filesystem::path& path);
LibraryResult<std::string> sha256_file_hex(const std::filesystem::path& path);

std::string base64_encode(std::string_view bytes);
// Standard alphabet with padding; none for anything that is not valid Base64 (whitespace included).
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace brelm
