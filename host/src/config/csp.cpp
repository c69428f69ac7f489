// Content security policy text: eight configured directives in their fixed order plus "script-src".
#include "config/csp.hpp"

namespace brelm {
namespace {

// Writes "name source source;" with a space before every directive but the first. The closing
// semicolon matters to policy_for_page, which inserts its additions in front of it.
void append_directive(std::string& out, std::string_view name, const std::vector<std::string>& sources) {
  if (!out.empty()) out += ' ';
  out += name;
  for (const auto& s : sources) {
    out += ' ';
    out += s;
  }
  out += ';';
}

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

CspOrigins shell_csp_origins() { return {{"asset:", "asset://localhost"}, {"ipc:", "ipc://localhost"}}; }

std::string build_content_security_policy(const CspOrigins& origins) {
  const std::vector<std::string> self{"'self'"};
  std::string out;
  append_directive(out, "default-src", self);
  append_directive(out, "img-src", join({self, origins.asset, {"data:", "blob:"}}));
  append_directive(out, "style-src", {"'self'", "'unsafe-inline'"});
  append_directive(out, "font-src", join({self, origins.asset, {"data:", "blob:"}}));
  append_directive(out, "media-src", join({self, origins.asset, {"data:", "blob:"}}));
  // Calls from page scripts can reach the page's own origin, the command channel and the asset
  // protocol, but no outside server.
  append_directive(out, "connect-src", join({self, origins.command, origins.asset}));
  append_directive(out, "frame-src", {"'self'", "blob:", "data:"});
  append_directive(out, "worker-src", {"'self'", "blob:"});
  append_directive(out, "script-src", {"'self'", "'wasm-unsafe-eval'"});
  return out;
}

std::string policy_for_page(std::string_view base, const std::vector<std::string>& script_hashes,
                            std::string_view script_nonce) {
  std::string extra;
  // Hashes are added as they come, so they must already carry their single quotes; the nonce gets
  // its quotes and prefix below.
  for (const auto& h : script_hashes) extra += " " + h;
  if (!script_nonce.empty()) extra += " 'nonce-" + std::string(script_nonce) + "'";
  std::string out(base);
  // The trailing space keeps a longer name such as "script-src-elem" from being taken for this
  // directive.
  const std::string_view directive = "script-src ";
  std::size_t at = out.find(directive);
  if (at == std::string::npos) {
    // Once a policy has "script-src", "default-src" no longer governs scripts, so the new
    // directive has to name 'self' itself.
    out += (out.empty() ? "" : " ") + std::string("script-src 'self'") + extra + ";";
    return out;
  }
  std::size_t end = out.find(';', at);
  out.insert(end == std::string::npos ? out.size() : end, extra);
  return out;
}

// Both placeholders receive the same value. For scripts it must be the nonce given to
// policy_for_page for this response, or the browser refuses them.
std::string fill_nonce_placeholders(std::string_view page, std::string_view nonce) {
  std::string out(page);
  replace_all(out, STYLE_NONCE_PLACEHOLDER, nonce);
  replace_all(out, SCRIPT_NONCE_PLACEHOLDER, nonce);
  return out;
}

}  // namespace brelm
