// The shell's platform-free parts: the path grants of dialogs and drops, and the bridge script both windows get.
#include "platform/shell.hpp"

#include <system_error>
#include <utility>

#include "platform/crypto.hpp"

namespace brelm {
namespace {

// Resolves symbolic links and dots in the leading part of the path that exists and normalises the
// rest by text, so a file that is yet to be created can be compared too. Both sides of a grant
// check go through here; if only one did, a link and its target would not match.
std::filesystem::path canonical_or_weak(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(path, ec);
  // When the file system can't resolve the path, the error code keeps this from throwing, and the
  // fallback works on the text alone: "/a/b/../c" becomes "/a/c", with any links left as they are.
  return ec ? path.lexically_normal() : canonical;
}

// Walks both paths one component at a time instead of comparing string prefixes: the folder "/a/b"
// holds "/a/b/c" but not "/a/bc", whose second component differs.
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // trailing "/" of a folder
    // The path may run out first, as "/a" does against the folder "/a/b"; that end test must come
    // before the dereference.
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

// The script is a template: bridge_script fills in its two markers before a page can run it. It
// installs itself once, in the top frame only. Listeners are called from a copy of their set, so
// one that unsubscribes during an event doesn't disturb the round. Early events are replayed from
// a zero timeout, after listen has returned the unsubscribe function. A failed command throws its
// decoded answer. The text must not contain the raw string's closing delimiter, which would cut
// the literal short.
constexpr std::string_view BRIDGE_SCRIPT = R"js((() => {
  if (window.__BRELM_HOST__ || window.top !== window) return;
  const windowLabel = __LABEL__;
  const channel = "__CHANNEL__";
  const listeners = new Map();
  // A large answer leaves its steps on the page's timeline (fetch resolved, text read, parsed) for the profiler.
  const LARGE_ANSWER = 1 << 20;
  const markSteps = (command, steps) => {
    try {
      for (const [name, startTime] of steps) performance.mark(name, { startTime, detail: { command } });
    } catch (_) {}
  };
  // Large answers arrive ahead of their response, as calls from the host (in pieces, each but the last with `more`;
  // bytes as Base64, each piece whole), kept here under the token that the response then names (see the ipc
  // scheme's handler).
  const delivered = new Map();
  const fromBase64 = (text) => {
    if (typeof Uint8Array.fromBase64 === "function") return Uint8Array.fromBase64(text);
    const binary = atob(text);
    const out = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) out[i] = binary.charCodeAt(i);
    return out;
  };
  const joinBytes = (pieces) => {
    const out = new Uint8Array(pieces.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const piece of pieces) {
      out.set(piece, at);
      at += piece.length;
    }
    return out.buffer;
  };
  const deliver = (token, text, more, bytes) => {
    if (typeof token !== "string" || typeof text !== "string") return false;
    const earlier = delivered.get(token);
    const parts = earlier && earlier.pending ? earlier : { pending: true, pieces: [] };
    parts.pieces.push(bytes === true ? fromBase64(text) : text);
    if (more === true) delivered.set(token, parts);
    else if (bytes === true) delivered.set(token, joinBytes(parts.pieces));
    else delivered.set(token, parts.pieces.length === 1 ? text : parts.pieces.join(""));
    return true;
  };
  const takeDelivered = (token) => {
    const answer = delivered.get(token);
    delivered.delete(token);
    if (answer === undefined || answer.pending) throw "the command's answer did not arrive";
    return answer;
  };
  const decode = async (response, command, called) => {
    const type = response.headers.get("Content-Type") || "";
    if (type.startsWith("application/json")) {
      const fetched = performance.now();
      const token = response.headers.get("X-Brelm-Answer");
      const text = token ? takeDelivered(token) : await response.text();
      const read = performance.now();
      const value = text === "" ? null : JSON.parse(text);
      if (text.length >= LARGE_ANSWER) {
        markSteps(command, [["brelm-ipc-called", called], ["brelm-ipc-fetched", fetched], ["brelm-ipc-read", read],
          ["brelm-ipc-parsed", performance.now()]]);
      }
      return value;
    }
    if (type.startsWith("text/")) {
      // A large text (a stored document) arrives ahead, as the string itself.
      const token = response.headers.get("X-Brelm-Answer");
      return token ? takeDelivered(token) : response.text();
    }
    const token = response.headers.get("X-Brelm-Answer");
    return token ? takeDelivered(token) : response.arrayBuffer();
  };
  // Arguments given as an ArrayBuffer are already UTF-8 JSON, written by a worker so that a large text (a stored
  // document) is never serialised on the page's thread; the host reads that body as it reads any.
  const invoke = async (command, args) => {
    const called = performance.now();
    let response;
    try {
      response = await fetch("ipc://localhost/" + encodeURIComponent(String(command)) + "?channel=" + channel, {
        method: "POST",
        headers: { "Content-Type": "text/plain" },
        body: args instanceof ArrayBuffer ? args : JSON.stringify(args === undefined ? {} : args),
      });
    } catch (error) {
      throw String((error && error.message) || error);
    }
    const value = await decode(response, String(command), called);
    if (!response.ok) throw value;
    return value;
  };
  // A page that has just started (the reader window's, started for the book it is told to open) hears the host's
  // events before its views have subscribed. Those that found no listener wait, for the page's first seconds, and
  // go to the first listener of their name.
  const early = [];
  let holding = true;
  setTimeout(() => {
    holding = false;
    early.length = 0;
  }, 15000);
  const replayEarly = (name, entry) => {
    const waiting = [];
    for (let i = 0; i < early.length; ) {
      if (early[i][0] === name) waiting.push(early.splice(i, 1)[0][1]);
      else i += 1;
    }
    if (!waiting.length) return;
    setTimeout(() => {
      for (const payload of waiting) {
        if (!(listeners.get(name) || new Set()).has(entry)) return;
        try {
          entry({ event: name, payload });
        } catch (error) {
          console.error(error);
        }
      }
    }, 0);
  };
  const listen = (event, handler) => {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = (message) => handler(message);
    listeners.get(name).add(entry);
    replayEarly(name, entry);
    return () => {
      const set = listeners.get(name);
      if (set) set.delete(entry);
    };
  };
  const emit = (event, payload) =>
    invoke("plugin:event|emit", { event: String(event), payload: payload === undefined ? null : payload });
  const dispatch = (event, payloadJson) => {
    let payload = null;
    try {
      payload = JSON.parse(payloadJson);
    } catch (_) {}
    const heard = [...(listeners.get(event) || [])];
    if (heard.length === 0) {
      if (holding && early.length < 64) early.push([event, payload]);
      return;
    }
    for (const entry of heard) {
      try {
        entry({ event, payload });
      } catch (error) {
        console.error(error);
      }
    }
  };
  Object.defineProperty(window, "__BRELM_HOST__", {
    value: Object.freeze({ windowLabel, invoke, listen, emit, __dispatch: dispatch, __answer: deliver }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)js";

}  // namespace

// Granting a folder also grants what lies below it, since covers tests by containment. A path
// granted twice is stored twice, which costs one more comparison and changes no answer.
void PathGrants::grant(const std::filesystem::path& path) {
  auto canonical = canonical_or_weak(path);
  // Taken only after the path is resolved, so slow file system access doesn't hold up other
  // threads at the grants.
  std::lock_guard lock(mutex_);
  granted_.push_back(std::move(canonical));
}

bool PathGrants::covers(const std::filesystem::path& path) const {
  // A relative path is refused before it is resolved, because its meaning would depend on the
  // process's current directory.
  if (!path.is_absolute()) return false;
  // With "/home/u/books" granted, "/home/u/books/../keys" resolves to "/home/u/keys" here and so
  // finds no grant.
  auto canonical = canonical_or_weak(path);
  std::lock_guard lock(mutex_);
  for (const auto& g : granted_) {
    if (lies_within(canonical, g)) return true;
  }
  return false;
}

// The label goes in as it stands, so it must already be a JSON string with its quotes; the channel
// lands between quotes that the script supplies, so it must need no escaping.
std::string bridge_script(std::string_view window_label_json, std::string_view channel) {
  std::string script(BRIDGE_SCRIPT);
  for (auto [marker, value] : {std::pair<std::string_view, std::string_view>{"__LABEL__", window_label_json},
                               {"__CHANNEL__", channel}}) {
    // Replaces the first occurrence only, so each marker may stand just once in the script. If one
    // were missing, find would give npos and replace would throw std::out_of_range.
    script.replace(script.find(marker), marker.size(), value);
  }
  return script;
}

// Sixteen random bytes written as hex, which fits unescaped both in the script's string literal
// and in the query that invoke builds.
std::string new_bridge_channel() { return to_hex(random_bytes(16)); }

bool ipc_query_has_channel(std::string_view uri, std::string_view channel) {
  // Without this, an empty channel would match a bare "?channel=".
  if (channel.empty()) return false;
  const auto query = uri.find('?');
  if (query == std::string_view::npos) return false;
  std::string_view rest = uri.substr(query + 1);
  rest = rest.substr(0, rest.find('#'));
  constexpr std::string_view key = "channel=";
  if (!rest.starts_with(key)) return false;
  rest.remove_prefix(key.size());
  // Equal lengths also keep the loop's index inside both strings.
  if (rest.size() != channel.size()) return false;
  // Compared in full whatever the first difference, so the answer's timing says nothing about the channel.
  unsigned char diff = 0;
  // Differing bits stay set in diff: 'a' against 'c' leaves 2, and no later equal byte can clear
  // it.
  for (std::size_t i = 0; i < channel.size(); ++i) diff |= static_cast<unsigned char>(rest[i] ^ channel[i]);
  return diff == 0;
}

std::filesystem::path shell_data_root() { return local_data_folder() / std::string(DATA_ROOT_NAME); }

// The second folder lies directly inside the first; both come from one lookup, so they share the
// same base.
ScopeVariables shell_scope_variables() {
  auto local = local_data_folder();
  return {local, local / std::string(APP_IDENTIFIER)};
}

}  // namespace brelm
