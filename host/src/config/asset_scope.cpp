// Asset-protocol scope: pattern expansion, canonical-path matching and the request-path decoding in front of it.
#include "config/asset_scope.hpp"

#include <sys/stat.h>

#include <system_error>

namespace brelm {
namespace {

namespace fs = std::filesystem;

// Variables are recognised only at the start of a pattern. Neither name is a prefix of the other,
// so the order of the tests in compile does not matter.
constexpr std::string_view LOCAL_DATA_VAR = "$LOCALDATA";
constexpr std::string_view APP_LOCAL_DATA_VAR = "$APPLOCALDATA";

// Empty parts are dropped, so "/a//b/" gives "a" and "b" and a trailing slash changes nothing. The
// parts are views into the caller's text, which must outlive them.
std::vector<std::string_view> split_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// One name against one pattern component where "*" stands for any run of characters (dots included).
bool name_matches(std::string_view name, std::string_view pattern) {
  // Greedy matching that remembers only the latest "*". On a mismatch that star takes one more
  // character and matching restarts behind it. With "a.b.db" against "*.db" the first "." fits but
  // "b" fails against "d", so the star grows until it holds "a.b" and ".db" fits the end.
  std::size_t n = 0, p = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    // The star is tested before plain equality, so a file name that itself contains "*" cannot use
    // up the wildcard as an ordinary character.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The name is used up here, so whatever is left of the pattern may only be stars, which match
  // nothing as well.
  return p == pattern.size();
}

// Matches the names from ni on against the pattern from pi on; both must end together. The "**"
// case tries each possible number of swallowed folders, from none to all that remain, and stops at
// the first that lets the rest fit.
bool components_match(const std::vector<std::string_view>& names, std::size_t ni,
                      const std::vector<std::string_view>& pattern, std::size_t pi) {
  if (pi == pattern.size()) return ni == names.size();
  if (pattern[pi] == "**") {
    for (std::size_t skip = ni; skip <= names.size(); ++skip) {
      if (components_match(names, skip, pattern, pi + 1)) return true;
    }
    return false;
  }
  // A plain component needs exactly one name. That is why "**" followed by "*" matches a file
  // directly in the folder but not the folder itself, which leaves no name for the "*".
  if (ni == names.size() || !name_matches(names[ni], pattern[pi])) return false;
  return components_match(names, ni + 1, pattern, pi + 1);
}

bool has_wildcard(std::string_view component) { return component.find('*') != std::string_view::npos; }

std::optional<ScopePattern> compile(std::string_view pattern, const ScopeVariables& vars) {
  fs::path base;
  std::string_view tail = pattern;
  if (tail.starts_with(APP_LOCAL_DATA_VAR)) {
    base = vars.app_local_data;
    tail.remove_prefix(APP_LOCAL_DATA_VAR.size());
  } else if (tail.starts_with(LOCAL_DATA_VAR)) {
    base = vars.local_data;
    tail.remove_prefix(LOCAL_DATA_VAR.size());
  } else if (tail.starts_with('/')) {
    base = "/";
  } else {
    return std::nullopt;
  }
  if (base.empty()) return std::nullopt;
  ScopePattern out;
  bool globbing = false;
  for (std::string_view part : split_components(tail)) {
    if (!globbing && !has_wildcard(part)) {
      base /= std::string(part);
    } else {
      // Once a wildcard has been seen, later literal parts must go into the rest too, or they
      // would be moved in front of it.
      globbing = true;
      out.rest.emplace_back(part);
    }
  }
  out.prefix = base.lexically_normal().string();
  return out;
}

// The pattern's folder as it resolves now: a served folder that is (or later becomes) a link is judged by its target,
// the same way as the requested file.
std::string resolved_prefix(const ScopePattern& pattern) {
  std::error_code ec;
  // The weak form accepts a path whose last parts do not exist yet, such as a served folder that
  // has not been created. If resolving fails, the prefix is compared as spelled.
  fs::path canonical = fs::weakly_canonical(pattern.prefix, ec);
  return ec ? pattern.prefix : canonical.string();
}

bool compiled_matches(const ScopePattern& pattern, std::string_view path) {
  const std::string resolved = resolved_prefix(pattern);
  std::string_view prefix = resolved;
  if (prefix.size() > 1 && prefix.ends_with('/')) prefix.remove_suffix(1);
  if (prefix != "/") {
    // The character after the prefix must be a slash or the end of the path. Without this, the
    // folder "/d/library" would also cover "/d/library2/a.png".
    if (!path.starts_with(prefix) || (path.size() > prefix.size() && path[prefix.size()] != '/')) return false;
    path.remove_prefix(prefix.size());
  }
  std::vector<std::string_view> rest(pattern.rest.begin(), pattern.rest.end());
  return components_match(split_components(path), 0, rest, 0);
}

void compile_all(const std::vector<std::string>& patterns, const ScopeVariables& vars, std::vector<ScopePattern>& out) {
  for (const auto& p : patterns) {
    if (auto c = compile(p, vars)) out.push_back(std::move(*c));
  }
}

bool any_matches(const std::vector<ScopePattern>& patterns, std::string_view path) {
  for (const auto& p : patterns) {
    if (compiled_matches(p, path)) return true;
  }
  return false;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

AssetScope configured_asset_scope() {
  auto pattern = [](std::string_view var, std::initializer_list<std::string_view> parts) {
    std::string out(var);
    for (auto p : parts) out.append(p);
    return out;
  };
  AssetScope scope;
  for (std::string_view folder : {"library", "cloud-covers", "reader-avatars", "reader-notes/images",
                                  "reading-statistics/covers"}) {
    scope.allow.push_back(pattern(LOCAL_DATA_VAR, {"/Brelm-Reader/", folder, "/**/*"}));
  }
  scope.deny.push_back(pattern(APP_LOCAL_DATA_VAR, {"/**/*.db"}));
  scope.deny.push_back(pattern(APP_LOCAL_DATA_VAR, {"/**/*.sqlite"}));
  // The database files of the data root itself, with their journals, wherever they lie below it: a stray copy inside
  // a served folder must not become readable by the page.
  for (std::string_view ext : {"sqlite3", "sqlite", "db"}) {
    for (std::string_view suffix : {"", "-wal", "-shm", "-journal"}) {
      scope.deny.push_back(pattern(LOCAL_DATA_VAR, {"/Brelm-Reader/**/*.", ext, suffix}));
    }
  }
  return scope;
}

// Compares text only: no variable is expanded and no link or ".." is resolved, unlike decide.
bool path_matches_pattern(std::string_view path, std::string_view pattern) {
  auto names = split_components(path);
  auto parts = split_components(pattern);
  return path.starts_with('/') && pattern.starts_with('/') && components_match(names, 0, parts, 0);
}

AssetScopeMatcher::AssetScopeMatcher(const AssetScope& scope, const ScopeVariables& variables) {
  compile_all(scope.allow, variables, allow_);
  compile_all(scope.deny, variables, deny_);
}

// A refusal leaves the path empty. On success the refusal field still holds its default not_found,
// so callers must test the path and not the refusal.
AssetDecision AssetScopeMatcher::decide(const fs::path& decoded_path) const {
  AssetDecision decision;
  if (!decoded_path.is_absolute()) return decision;
  std::error_code ec;
  // Everything after this judges the resolved path. A link inside "library" that points to a file
  // elsewhere is therefore refused as outside the scope, whatever the link is called. A missing
  // file fails here and stays not_found.
  fs::path canonical = fs::canonical(decoded_path, ec);
  if (ec) return decision;
  const std::string text = canonical.string();
  if (!any_matches(allow_, text)) {
    decision.refusal = AssetRefusal::outside_scope;
    return decision;
  }
  // Deny is asked only for paths that an allow pattern covers, and it wins over allow.
  if (any_matches(deny_, text)) {
    decision.refusal = AssetRefusal::denied;
    return decision;
  }
  // Sockets, pipes and devices could block the handler or stream without end.
  struct stat st {};
  if (::stat(text.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    decision.refusal = AssetRefusal::not_regular_file;
    return decision;
  }
  decision.path = std::move(canonical);
  return decision;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Two digits must follow the percent sign: "%41" gives "A", while "%4" at the end of the text
    // is malformed and fails the whole decode.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex_value(text[i + 1]);
    int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    char c = static_cast<char>(hi * 16 + lo);
    // File system calls stop at a NUL, so the path they open would be shorter than the one that
    // was checked.
    if (c == '\0') return std::nullopt;
    out.push_back(c);
    i += 2;
  }
  return out;
}

std::optional<fs::path> asset_request_path(std::string_view uri_path) {
  auto decoded = percent_decode(uri_path);
  // percent_decode refuses only an encoded NUL; one that stands raw in the input is copied through
  // and caught here.
  if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
  // "asset://localhost/%2Fhome%2F..." decodes to "//home/..."; one leading "/" belongs to the URL.
  std::string text = std::move(*decoded);
  while (text.size() > 1 && text[0] == '/' && text[1] == '/') text.erase(0, 1);
  fs::path path(text);
  // Empty text also ends here. Any ".." parts are still in the returned path; decide resolves
  // them.
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace brelm
