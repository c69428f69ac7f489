// WWW-Authenticate parsing, the Digest answer, and the per-source memory of how a source signs in.
#include "online/source_login.hpp"

#include <map>

#include "online/source_policy.hpp"
#include "online/source_store.hpp"
#include "platform/crypto.hpp"

namespace brelm {
namespace {

// The token characters of RFC 9110. "=", the comma and the quote are not among them, so a token
// ends where a value or the next item begins.
bool is_auth_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Reads the header value left to right: challenges and their parameters, as RFC 9110 writes them.
class ChallengeReader {
 public:
  explicit ChallengeReader(std::string_view text) : text_(text) {}

  // A name followed by "=" belongs to the challenge read last; any other word opens a new
  // challenge. From `Digest realm="a", nonce="b", Basic realm="c"` come Digest with two parameters
  // and Basic with one, although the comma separates both parameters and challenges.
  std::vector<AuthChallenge> read() {
    std::vector<AuthChallenge> out;
    // The separators are skipped before the end is tested, so a trailing comma or space ends the
    // loop without an empty token.
    while (skip_separators(), at_ < text_.size()) {
      std::string token = read_token();
      if (token.empty()) {
        ++at_;  // a byte no grammar allows here: passed over
        continue;
      }
      skip_spaces();
      if (!out.empty() && peek() == '=' && !is_token68_end()) {
        out.back().params.emplace_back(lower_ascii(token), read_value());
        continue;
      }
      out.push_back({token, {}});
      skip_spaces();
      // A token68 ("Negotiate abc==") stands alone after its scheme.
      const std::size_t mark = at_;
      // Read ahead on trial. In `Digest realm="a"` it takes `realm=`, but a quote follows instead
      // of a comma or the end, so the position goes back and the loop reads a parameter. A real
      // token68 is kept under the empty name.
      std::string word = read_token68();
      skip_spaces();
      if (!word.empty() && (at_ >= text_.size() || peek() == ',')) {
        out.back().params.emplace_back("", word);
      } else {
        at_ = mark;
      }
    }
    return out;
  }

 private:
  // Gives NUL at the end of the text, so callers can compare without a bounds check.
  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  void skip_spaces() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
  }
  void skip_separators() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == ',')) ++at_;
  }
  // Returns an empty string without moving when no token character is next; the caller must then
  // step on itself, or the loop in `read` would never end.
  std::string read_token() {
    const std::size_t start = at_;
    while (at_ < text_.size() && is_auth_token_char(text_[at_])) ++at_;
    return std::string(text_.substr(start, at_ - start));
  }
  // At least one character and then any "=" padding. A text that starts with "=" gives an empty
  // result and leaves the position alone.
  std::string read_token68() {
    const std::size_t start = at_;
    while (at_ < text_.size() && (is_auth_token_char(text_[at_]) || text_[at_] == '/')) ++at_;
    if (at_ == start) return {};
    while (at_ < text_.size() && text_[at_] == '=') ++at_;
    return std::string(text_.substr(start, at_ - start));
  }
  // At a "=": true when only more "=" and then the end or a comma follow (the padding of a token68, not a value).
  bool is_token68_end() const {
    // Looks ahead with its own index, so the position stays. `abc==` gives true; `nonce="x"` gives
    // false, because a quote follows the "=".
    std::size_t i = at_;
    while (i < text_.size() && text_[i] == '=') ++i;
    while (i < text_.size() && (text_[i] == ' ' || text_[i] == '\t')) ++i;
    return i >= text_.size() || text_[i] == ',';
  }
  // Expects to stand on the "=". An unquoted value is a plain token; a quoted one is read up to
  // its closing quote with the escapes removed, so `"a\"b"` gives a"b. A missing closing quote
  // takes the rest of the text.
  std::string read_value() {
    ++at_;  // the "="
    skip_spaces();
    if (peek() != '"') return read_token();
    ++at_;
    std::string value;
    while (at_ < text_.size() && text_[at_] != '"') {
      // Drops the backslash and keeps the character after it, even a quote. A backslash at the
      // very end of the text is kept.
      if (text_[at_] == '\\' && at_ + 1 < text_.size()) ++at_;
      value.push_back(text_[at_++]);
    }
    if (at_ < text_.size()) ++at_;  // the closing quote
    return value;
  }

  // A view, not a copy: the header text must outlive the reader.
  std::string_view text_;
  std::size_t at_ = 0;
};

bool names_match(std::string_view a, std::string_view b) { return lower_ascii(a) == lower_ascii(b); }

// Matches the start only, so "SHA-256-sess" hashes like "SHA-256". Everything else falls to MD5,
// which is why `digest_challenge_of` lets no other algorithm through.
std::string digest_hash(std::string_view algorithm, std::string_view text) {
  return lower_ascii(algorithm).rfind("sha-256", 0) == 0 ? sha256_hex(text) : md5_hex(text);
}

// A quoted-string with its quote and backslash escaped.
std::string quoted_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// Digest wants the count as exactly eight hex digits. Filled from the right, four bits a step: 26
// gives "0000001a".
std::string nonce_count_hex(std::uint32_t value) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out(8, '0');
  for (int i = 7; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = HEX[value & 0xF];
  return out;
}

void store_digest_switch(const std::optional<std::filesystem::path>& database_path, const std::string& source_id) {
  // Kept in memory whatever happens here: a failed write only costs the next start one refused request.
  if (database_path && !source_id.empty()) (void)remember_source_digest_login(*database_path, source_id);
}

}  // namespace

// Only the name asked for is lowered here, since the reader stores its keys in lower case. Of a
// repeated parameter the first counts.
std::optional<std::string> AuthChallenge::param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    if (key == lower_ascii(name)) return value;
  }
  return std::nullopt;
}

bool AuthChallenge::is(std::string_view scheme_name) const { return names_match(scheme, scheme_name); }

std::vector<AuthChallenge> parse_www_authenticate(std::string_view value) { return ChallengeReader(value).read(); }

// Collects from every WWW-Authenticate header, as a server may send one per scheme, and keeps
// their order, on which the choice of the Digest challenge depends.
std::vector<AuthChallenge> challenges_of(const std::vector<HttpHeader>& headers) {
  std::vector<AuthChallenge> out;
  for (const auto& header : headers) {
    if (!names_match(header.name, "WWW-Authenticate")) continue;
    for (auto& challenge : parse_www_authenticate(header.value)) out.push_back(std::move(challenge));
  }
  return out;
}

// Takes the first Digest challenge that can be answered, not the strongest. One without a nonce,
// with an unknown algorithm or with a qop list lacking "auth" is passed over and the next one
// tried.
std::optional<DigestChallenge> digest_challenge_of(const std::vector<AuthChallenge>& challenges) {
  for (const auto& challenge : challenges) {
    if (!challenge.is("Digest")) continue;
    auto nonce = challenge.param("nonce");
    if (!nonce) continue;
    DigestChallenge digest;
    digest.realm = challenge.param("realm").value_or("");
    digest.nonce = *nonce;
    digest.opaque = challenge.param("opaque");
    std::string algorithm = challenge.param("algorithm").value_or("MD5");
    const std::string lower = lower_ascii(algorithm);
    if (lower != "md5" && lower != "md5-sess" && lower != "sha-256" && lower != "sha-256-sess") continue;
    // The server's own spelling is kept, because the answer repeats it; comparisons use the
    // lower-case copy.
    digest.algorithm = algorithm;
    if (auto qop = challenge.param("qop")) {
      // A list such as "auth,auth-int": only "auth" is answered.
      std::string list = lower_ascii(*qop);
      bool found = false;
      std::size_t start = 0;
      // The `<=` lets the loop see an empty last item; the end then sets `start` past the size and
      // stops it. "auth-int, auth" gives "auth-int" and, once trimmed, "auth".
      while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        std::string item = list.substr(start, end - start);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.erase(0, 1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.pop_back();
        found = found || item == "auth";
        start = end + 1;
      }
      // Goes on with the next challenge. Without any qop parameter `qop_auth` stays false, and the
      // answer takes the older form without a count.
      if (!found) continue;
      digest.qop_auth = true;
    }
    digest.stale = lower_ascii(challenge.param("stale").value_or("")) == "true";
    return digest;
  }
  return std::nullopt;
}

// Builds the header value from hashes alone; the password itself is not in it. `method` and `uri`
// go into the hash, so they must be those of the request that carries the header, or the server
// computes another response.
std::string digest_authorization(const DigestChallenge& challenge, std::string_view user, std::string_view password,
                                 std::string_view method, std::string_view uri, std::uint32_t nonce_count,
                                 std::string_view cnonce) {
  const std::string& algorithm = challenge.algorithm;
  const bool sess = lower_ascii(algorithm).find("-sess") != std::string::npos;
  std::string ha1 = digest_hash(algorithm, std::string(user) + ":" + challenge.realm + ":" + std::string(password));
  // The "-sess" variants bind the first hash to the server's nonce and the client's.
  if (sess) ha1 = digest_hash(algorithm, ha1 + ":" + challenge.nonce + ":" + std::string(cnonce));
  const std::string ha2 = digest_hash(algorithm, std::string(method) + ":" + std::string(uri));
  const std::string nc = nonce_count_hex(nonce_count);
  const std::string response =
      challenge.qop_auth
          ? digest_hash(algorithm, ha1 + ":" + challenge.nonce + ":" + nc + ":" + std::string(cnonce) + ":auth:" + ha2)
          : digest_hash(algorithm, ha1 + ":" + challenge.nonce + ":" + ha2);
  std::string out = "Digest username=" + quoted_string(user) + ", realm=" + quoted_string(challenge.realm) +
                    ", nonce=" + quoted_string(challenge.nonce) + ", uri=" + quoted_string(uri) +
                    ", algorithm=" + algorithm + ", response=" + quoted_string(response);
  // The client nonce is sent whenever it went into a hash, through qop or a "-sess" algorithm;
  // otherwise the server could not repeat the calculation.
  if (challenge.qop_auth || sess) out += ", cnonce=" + quoted_string(cnonce);
  if (challenge.qop_auth) out += ", qop=auth, nc=" + nc;
  if (challenge.opaque) out += ", opaque=" + quoted_string(*challenge.opaque);
  return out;
}

// The header to send before the server has asked, or nothing when its challenge must come first.
// With Digest known and a challenge at hand, the remembered nonce is used again, which saves a
// refused request.
std::optional<std::string> SourceLogin::first_authorization(std::string_view user, std::string_view password,
                                                            std::string_view method, std::string_view uri,
                                                            bool plain_http) {
  std::lock_guard lock(mutex_);
  // Over plain HTTP Basic would show the password to the network, so it waits until `use_basic`
  // has recorded that the server wants it.
  if (!digest_ && plain_http && !basic_asked_) return std::nullopt;
  if (!digest_) return "Basic " + base64_encode(std::string(user) + ":" + std::string(password));
  // Known as Digest but without a nonce yet: the request goes out bare to fetch the challenge.
  if (!challenge_) return std::nullopt;
  return digest_locked(user, password, method, uri);
}

std::string SourceLogin::answer_digest(const DigestChallenge& challenge, std::string_view user,
                                       std::string_view password, std::string_view method, std::string_view uri) {
  std::optional<std::filesystem::path> store;
  std::string answer;
  {
    std::lock_guard lock(mutex_);
    // Decided and marked under the lock, so that of several requests answered at once only one
    // writes to the database. The write itself follows after the lock is released and holds up no
    // other request.
    if (!stored_digest_ && database_path_) {
      store = database_path_;
      stored_digest_ = true;
    }
    digest_ = true;
    challenge_ = challenge;
    challenge_->stale = false;
    // The count belongs to the nonce: a new challenge starts again, and its first answer carries
    // nc=00000001.
    nonce_count_ = 0;
    answer = digest_locked(user, password, method, uri);
  }
  store_digest_switch(store, source_id_);
  return answer;
}

// Drops the Digest state, so later requests send Basic at once, over plain HTTP too.
void SourceLogin::use_basic() {
  std::lock_guard lock(mutex_);
  digest_ = false;
  basic_asked_ = true;
  challenge_.reset();
}

// Takes over the database and what the stored row says about Digest. As in `answer_digest`, the
// lock covers the decision and the write comes after it.
void SourceLogin::keep_with(const std::filesystem::path& database_path, bool stored_digest) {
  bool store = false;
  {
    std::lock_guard lock(mutex_);
    database_path_ = database_path;
    stored_digest_ = stored_digest;
    // A save rewrites the configuration: what this process learned is written back.
    if (digest_ && !stored_digest_) store = stored_digest_ = true;
  }
  if (store) store_digest_switch(database_path, source_id_);
}

// The caller must hold `mutex_` and have set `challenge_`. Each call uses up one count and draws a
// fresh client nonce of 16 random bytes, 32 hex digits.
std::string SourceLogin::digest_locked(std::string_view user, std::string_view password, std::string_view method,
                                       std::string_view uri) {
  return digest_authorization(*challenge_, user, password, method, uri, ++nonce_count_, to_hex(random_bytes(16)));
}

// One login per source id for the whole process, so a source opened anew still knows the last
// challenge. `stored_digest` counts only when the entry is created; later calls get the existing
// login unchanged.
std::shared_ptr<SourceLogin> source_login_of(const std::string& source_id, bool stored_digest) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<SourceLogin>> logins;
  // Guards the map only; the state inside a login has its own mutex.
  std::lock_guard lock(mutex);
  auto& login = logins[source_id];
  // Known as Digest from an earlier run: nothing is sent before the server's first challenge.
  if (!login) login = std::make_shared<SourceLogin>(source_id, stored_digest);
  return login;
}

}  // namespace brelm
