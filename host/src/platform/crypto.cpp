// Hashes, HMAC, MD5 and Base64 on OpenSSL; random bytes from the kernel, so that a start that only needs names and
// tokens leaves OpenSSL unset.
#include "platform/crypto.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/random.h>

namespace brelm {

// Straight from the kernel's random source, which OpenSSL's generator seeds from too: the start-up's names and
// tokens then leave OpenSSL uninitialised, which otherwise loads its providers and writes some 2 MiB of the host's
// pages. OpenSSL's generator stands in where the kernel offers no getrandom.
std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    // May return fewer bytes than asked for, or be interrupted by a signal (EINTR); the loop then
    // goes on from `filled`. With flags 0 it waits until the kernel's source is seeded.
    const ssize_t n = getrandom(out.data() + filled, count - filled, 0);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;  // OpenSSL's generator fills the rest
    }
  }
  // Fills only the tail the kernel did not deliver. If that fails too, it throws, since the string
  // would otherwise be returned with the zero bytes it was created with.
  if (filled < count && RAND_bytes(reinterpret_cast<unsigned char*>(out.data() + filled),
                                   static_cast<int>(count - filled)) != 1)
    throw std::runtime_error("random source unavailable");
  return out;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type matters: a signed char of 0x80 or more would shift to a negative index into
  // `digits`. 0xA7 becomes "a7".
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string new_uuid_v4() {
  std::string b = random_bytes(16);
  // The version and variant bits of a random UUID: the third group then starts with "4" and the
  // fourth with 8, 9, a or b. The other 122 bits stay random.
  b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
  std::string h = to_hex(b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 unavailable");
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::update(const void* data, std::size_t size) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, size);
}

void Sha256::update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

// Finalises the context, so call it once, after the last update; the object can't take more data
// afterwards.
std::string Sha256::hex_digest() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), md, &len);
  return to_hex(std::string_view(reinterpret_cast<const char*>(md), len));
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.hex_digest();
}

std::string md5_hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_md5(), nullptr) != 1) throw std::runtime_error("MD5 unavailable");
  return to_hex(std::string_view(reinterpret_cast<const char*>(md), len));
}

// Returns the 32 raw bytes of the MAC, not hex text.
std::string hmac_sha256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
            data.size(), out, &length)) {
    throw std::runtime_error("HMAC-SHA-256 unavailable");
  }
  return std::string(reinterpret_cast<const char*>(out), length);
}

LibraryResult<FileDigest> sha256_file_digest(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The stream carries no error code of its own, so errno from the failed open is used, with
  // ENOENT in its place when errno is zero.
  if (!in) return LibraryError::io(std::error_code(errno ? errno : ENOENT, std::generic_category()));
  Sha256 h;
  std::vector<char> buf(1 << 16);
  std::uint64_t size = 0;
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read usually comes up short and sets the fail state, yet its bytes still count: a
    // 70000-byte file gives 65536, then 4464. The size is summed from the very bytes hashed, so
    // the two agree even if the file grows meanwhile.
    auto got = in.gcount();
    if (got > 0) {
      h.update(buf.data(), static_cast<std::size_t>(got));
      size += static_cast<std::uint64_t>(got);
    }
  }
  // Reaching the end also stops the loop, so only the bad state marks a real read error.
  if (in.bad()) return LibraryError::io(std::error_code(EIO, std::generic_category()));
  return FileDigest{h.hex_digest(), size};
}

LibraryResult<std::string> sha256_file_hex(const std::filesystem::path& path) {
  auto d = sha256_file_digest(path);
  if (!d) return d.error();
  return std::move(d->hex);
}

std::string base64_encode(std::string_view bytes) {
  // Four symbols for every begun group of three bytes: 4 bytes give 8 symbols. EVP_EncodeBlock
  // also writes a closing NUL, which falls on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Checked here because EVP_DecodeBlock by itself skips blanks at the start and blanks or line
    // ends at the end of the text.
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    // "=" may stand only in the last two places and only "=" may follow it, so "QQ=A" is refused.
    bool pad = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
    if (!alpha && !pad) return std::nullopt;
  }
  std::string out(3 * (text.size() / 4), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes.
  std::size_t pad = 0;
  // "QQ==" decodes to three bytes, of which the last two are padding; the resize below leaves the
  // single byte "A".
  if (!text.empty() && text.back() == '=') pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  // Canonical form only: the bits of the last symbol that no byte uses must be zero ("QR==" is not "QQ==").
  if (pad > 0) {
    const char last = text[text.size() - pad - 1];
    // The lookup can't miss: the loop above let only alphabet symbols stand before the padding.
    const auto value = static_cast<unsigned>(std::string_view(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/").find(last));
    // With two "=" the last symbol has 4 unused bits, with one it has 2. In "QR==" R is 17, whose
    // low four bits are 1, so it is refused; Q is 16, whose low bits are zero.
    if ((pad == 2 && (value & 0x0F) != 0) || (pad == 1 && (value & 0x03) != 0)) return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

}  // namespace brelm
