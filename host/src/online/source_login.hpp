// Signing in to a source with a user name and password. Basic goes with the first request; a server that asks for
// Digest (RFC 7616) is answered from its challenge, and the challenge is kept so that the source's later requests
// carry a Digest answer at once instead of being refused first. What a source was found to want is kept per source
// for the life of the process, and with the source's stored configuration once it is known to be Digest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http_client.hpp"

namespace brelm {

// One challenge of a WWW-Authenticate header: the scheme and its parameters (names lower-cased, quoted values
// unquoted); a token68 is kept as the parameter "" .
struct AuthChallenge {
  std::string scheme;
  std::vector<std::pair<std::string, std::string>> params;

  std::optional<std::string> param(std::string_view name) const;
  bool is(std::string_view scheme_name) const;
};

// Every challenge of one header value ("Digest realm=\"a\", nonce=\"b\", Basic realm=\"a\"" gives two).
std::vector<AuthChallenge> parse_www_authenticate(std::string_view value);
// Every challenge of every WWW-Authenticate header.
std::vector<AuthChallenge> challenges_of(const std::vector<HttpHeader>& headers);

struct DigestChallenge {
  std::string realm;
  std::string nonce;
  std::optional<std::string> opaque;
  std::string algorithm = "MD5";  // "MD5", "MD5-sess", "SHA-256" or "SHA-256-sess"
  bool qop_auth = false;          // "auth" offered; without it the answer is the older form without nc and cnonce
  bool stale = false;             // the server refused an old nonce, not the login
};

// The first Digest challenge this client can answer (a known algorithm, and qop "auth" or none); none otherwise.
std::optional<DigestChallenge> digest_challenge_of(const std::vector<AuthChallenge>& challenges);

// The Authorization value answering `challenge` for one request (`uri`: the request target as sent).
std::string digest_authorization(const DigestChallenge& challenge, std::string_view user, std::string_view password,
                                 std::string_view method, std::string_view uri, std::uint32_t nonce_count,
                                 std::string_view cnonce);

// What one source is known to want, shared by every request of the source in this process.
class SourceLogin {
 public:
  explicit SourceLogin(std::string source_id = {}, bool digest = false)
      : source_id_(std::move(source_id)), digest_(digest) {}

  // The Authorization value to send with a request before the server has said anything: Basic, or Digest from the
  // kept challenge; none when the source wants Digest and no challenge is kept yet, and none over plain http
  // (`plain_http`) until the server has asked for Basic, so that a password never crosses in the clear before
  // the server says which scheme it wants.
  std::optional<std::string> first_authorization(std::string_view user, std::string_view password,
                                                 std::string_view method, std::string_view uri,
                                                 bool plain_http = false);
  // The server asked for Digest: keep the challenge and answer it. The first switch is stored with the source.
  std::string answer_digest(const DigestChallenge& challenge, std::string_view user, std::string_view password,
                            std::string_view method, std::string_view uri);
  // The server asked for Basic (again): later requests send Basic at once.
  void use_basic();

  // Where the switch to Digest is stored: this source's row in that database (set by whoever opens the source),
  // and whether the row says so already.
  void keep_with(const std::filesystem::path& database_path, bool stored_digest);

 private:
  std::string digest_locked(std::string_view user, std::string_view password, std::string_view method,
                            std::string_view uri);

  std::mutex mutex_;
  std::string source_id_;
  bool digest_ = false;
  bool basic_asked_ = false;  // a server of this source has answered with a Basic challenge
  std::optional<DigestChallenge> challenge_;
  std::uint32_t nonce_count_ = 0;
  std::optional<std::filesystem::path> database_path_;
  bool stored_digest_ = false;
};

// The login state of the source with this id, made on first use (Digest from the start when the stored
// configuration says so).
std::shared_ptr<SourceLogin> source_login_of(const std::string& source_id, bool stored_digest);

// The configuration member that records a source found to want Digest.
inline constexpr std::string_view SOURCE_LOGIN_CONFIG_MEMBER = "login";
inline constexpr std::string_view SOURCE_LOGIN_DIGEST = "DIGEST";

}  // namespace brelm
