// Signature Version 4: the canonical forms and the HMAC chain.
#include "online/s3_signer.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "online/source_policy.hpp"
#include "platform/crypto.hpp"

namespace brelm {
namespace {

// Header values are trimmed and inner runs of spaces folded to one, as the canonical form requires.
std::string canonical_value(std::string_view value) {
  std::string out;
  // A space is held back until the next character arrives, so a trailing run is dropped and a
  // leading one is never noted while `out` is empty: "  a \t b " becomes "a b".
  bool space = false;
  for (char c : value) {
    if (c == ' ' || c == '\t') {
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string s3_uri_encode(std::string_view text, bool keep_slash) { return percent_encode_unreserved(text, keep_slash); }

std::string s3_encode_key_path(std::string_view key) { return s3_uri_encode(key, true); }

// Builds the canonical request, hashes it into the string to sign and signs that with a key
// derived from the secret. The caller must send the returned `canonical_query` and `headers`
// unchanged, since the signature covers both.
S3SignedRequest sign_s3_request(const S3SigningInput& input, const S3Credentials& credentials) {
  S3SignedRequest out;

  std::vector<std::pair<std::string, std::string>> query;
  // Names and values are encoded before the sort because the canonical order is that of the
  // encoded text; equal names are then ordered by value.
  for (const auto& p : input.query) query.emplace_back(s3_uri_encode(p.name, false), s3_uri_encode(p.value, false));
  std::sort(query.begin(), query.end());
  for (const auto& [name, value] : query) {
    if (!out.canonical_query.empty()) out.canonical_query += '&';
    out.canonical_query += name + "=" + value;
  }

  std::vector<HttpHeader> given = {{"Host", input.host},
                                   {"x-amz-content-sha256", input.payload_sha256},
                                   {"x-amz-date", input.amz_date}};
  if (credentials.session_token) given.push_back({"x-amz-security-token", *credentials.session_token});
  for (const auto& h : input.headers) given.push_back(h);
  // The HTTP layer never sends a header without a value, and the store checks the signature against the headers
  // that arrive: a header is signed only when it is sent, so an empty one is neither.
  std::vector<HttpHeader> sent;
  for (auto& h : given) {
    if (!canonical_value(h.value).empty()) sent.push_back(std::move(h));
  }

  std::vector<std::pair<std::string, std::string>> canonical;
  // Lower-case names and folded values serve only the signature; `sent` keeps the headers as
  // given.
  for (const auto& h : sent) canonical.emplace_back(lower_ascii(h.name), canonical_value(h.value));
  std::sort(canonical.begin(), canonical.end());
  std::string canonical_headers;
  for (const auto& [name, value] : canonical) {
    canonical_headers += name + ":" + value + "\n";
    if (!out.signed_headers.empty()) out.signed_headers += ';';
    out.signed_headers += name;
  }

  // `canonical_headers` already ends in a line break, so the one added after it makes the blank
  // line that the canonical form has before the signed header names.
  const std::string canonical_request = input.method + "\n" + input.encoded_path + "\n" + out.canonical_query +
                                        "\n" + canonical_headers + "\n" + out.signed_headers + "\n" +
                                        input.payload_sha256;
  // The day is cut from `amz_date` rather than read from a clock, so the scope and the x-amz-date
  // header cannot disagree around midnight.
  const std::string date = input.amz_date.substr(0, 8);
  const std::string scope = date + "/" + input.region + "/s3/aws4_request";
  const std::string string_to_sign =
      "AWS4-HMAC-SHA256\n" + input.amz_date + "\n" + scope + "\n" + sha256_hex(canonical_request);

  // Each step feeds its raw digest in as the next key; hex is made only of the final signature.
  // The order date, region, service, terminator must match `scope`.
  std::string key = hmac_sha256("AWS4" + credentials.secret_access_key, date);
  key = hmac_sha256(key, input.region);
  key = hmac_sha256(key, "s3");
  key = hmac_sha256(key, "aws4_request");
  out.signature = to_hex(hmac_sha256(key, string_to_sign));

  // Authorization is added after signing, as it carries the signature and so cannot be among the
  // signed headers.
  out.headers = std::move(sent);
  out.headers.push_back({"Authorization", "AWS4-HMAC-SHA256 Credential=" + credentials.access_key_id + "/" + scope +
                                              ", SignedHeaders=" + out.signed_headers +
                                              ", Signature=" + out.signature});
  return out;
}

std::string s3_amz_date_now() {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  // Eight digits, "T", six digits and "Z" make 16 characters, plus the closing null.
  char text[17];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
  return text;
}

}  // namespace brelm
