// The asset protocol's scope: which local files the web interface may load by path. A request is served only when the
// file's canonical path (symlinks resolved, "..", "." and percent forms gone) names a regular file that matches an
// allow pattern and no deny pattern. Pure: the shell's asset handler and the tests share it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelm {

// The folders behind the pattern variables: "$LOCALDATA" (the user's local application-data folder) and
// "$APPLOCALDATA" (the older per-identifier folder inside it).
struct ScopeVariables {
  std::filesystem::path local_data;
  std::filesystem::path app_local_data;
};

struct AssetScope {
  std::vector<std::string> allow;  // patterns with variables, "**" = any folders, "*" = any part of a name
  std::vector<std::string> deny;
};

// The configured patterns with the variables spelled out: the five data-root folders the web interface shows, the
// per-identifier folder's database files, and the data root's own database files (with their journals) at any depth.
AssetScope configured_asset_scope();

// Matches a "/"-separated absolute path against one pattern. Names that begin with a dot match like any other.
bool path_matches_pattern(std::string_view path, std::string_view pattern);

enum class AssetRefusal { not_found, outside_scope, denied, not_regular_file };

struct AssetDecision {
  std::optional<std::filesystem::path> path;  // canonical path to serve; empty when refused
  AssetRefusal refusal = AssetRefusal::not_found;
};

// A pattern with its variable spelled out: a literal folder (resolved to its canonical path at each decision, so a
// home folder with "*" in its name stays literal) and the glob components below it.
struct ScopePattern {
  std::string prefix;
  std::vector<std::string> rest;
};

class AssetScopeMatcher {
 public:
  AssetScopeMatcher(const AssetScope& scope, const ScopeVariables& variables);
  // `decoded_path` is the request's path after percent-decoding: an absolute path of the local file system.
  AssetDecision decide(const std::filesystem::path& decoded_path) const;

 private:
  std::vector<ScopePattern> allow_;
  std::vector<ScopePattern> deny_;
};

// The local path an "asset://localhost/<percent-encoded path>" request names, or none when the text is not an
// absolute path after decoding (NUL bytes, malformed escapes, a relative path).
std::optional<std::filesystem::path> asset_request_path(std::string_view uri_path);

// Percent-decodes `text`; none on a malformed escape or an encoded NUL.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace brelm
