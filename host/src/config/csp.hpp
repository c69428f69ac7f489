// The content security policy of every page of both windows: the configured directives as text, and the per-response
// form the shell sends with an HTML page (script hashes and a fresh script nonce added).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brelm {

// Each channel's two sources: its scheme and the origin under which the web view serves it.
struct CspOrigins {
  std::vector<std::string> asset;    // {"asset:", "asset://localhost"}
  std::vector<std::string> command;  // {"ipc:", "ipc://localhost"}
};

CspOrigins shell_csp_origins();

// The configured policy. Scripts come only from the application's own files; 'wasm-unsafe-eval' lets the PDF
// renderer's WebAssembly decoders compile (WebKit refuses them otherwise). "style-src" keeps 'unsafe-inline' and never
// gets a nonce: a nonce there would switch 'unsafe-inline' off and break injected book styles.
std::string build_content_security_policy(const CspOrigins& origins);

// The policy sent with one HTML response: `base` with the page's script hashes and `script_nonce` added to
// "script-src".
std::string policy_for_page(std::string_view base, const std::vector<std::string>& script_hashes,
                            std::string_view script_nonce);

// Placeholders a packaged page may carry in its nonce attributes; every HTML response replaces them with its fresh
// nonce.
inline constexpr std::string_view STYLE_NONCE_PLACEHOLDER = "__BRELM_STYLE_NONCE__";
inline constexpr std::string_view SCRIPT_NONCE_PLACEHOLDER = "__BRELM_SCRIPT_NONCE__";
std::string fill_nonce_placeholders(std::string_view page, std::string_view nonce);

}  // namespace brelm
