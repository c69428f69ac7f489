// The shell's platform-free parts: the path grants of dialogs and drops, and the bridge script both windows get.
#include "platform/shell.hpp"

#include <system_error>

namespace brelm {
namespace {

std::filesystem::path canonical_or_weak(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : canonical;
}

bool lies_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // trailing "/" of a folder
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

constexpr std::string_view BRIDGE_SCRIPT = R"js((() => {
  if (window.__BRELM_HOST__ || window.top !== window) return;
  const windowLabel = __LABEL__;
  const listeners = new Map();
  const decode = async (response) => {
    const type = response.headers.get("Content-Type") || "";
    if (type.startsWith("application/json")) {
      const text = await response.text();
      return text === "" ? null : JSON.parse(text);
    }
    if (type.startsWith("text/")) return response.text();
    return response.arrayBuffer();
  };
  const invoke = async (command, args) => {
    let response;
    try {
      response = await fetch("ipc://localhost/" + encodeURIComponent(String(command)), {
        method: "POST",
        headers: { "Content-Type": "text/plain" },
        body: JSON.stringify(args === undefined ? {} : args),
      });
    } catch (error) {
      throw String((error && error.message) || error);
    }
    const value = await decode(response);
    if (!response.ok) throw value;
    return value;
  };
  const listen = (event, handler) => {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = (message) => handler(message);
    listeners.get(name).add(entry);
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
    for (const entry of [...(listeners.get(event) || [])]) {
      try {
        entry({ event, payload });
      } catch (error) {
        console.error(error);
      }
    }
  };
  Object.defineProperty(window, "__BRELM_HOST__", {
    value: Object.freeze({ windowLabel, invoke, listen, emit, __dispatch: dispatch }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)js";

}  // namespace

void PathGrants::grant(const std::filesystem::path& path) {
  auto canonical = canonical_or_weak(path);
  std::lock_guard lock(mutex_);
  granted_.push_back(std::move(canonical));
}

bool PathGrants::covers(const std::filesystem::path& path) const {
  if (!path.is_absolute()) return false;
  auto canonical = canonical_or_weak(path);
  std::lock_guard lock(mutex_);
  for (const auto& g : granted_) {
    if (lies_within(canonical, g)) return true;
  }
  return false;
}

std::string bridge_script(std::string_view window_label_json) {
  std::string script(BRIDGE_SCRIPT);
  const std::string_view marker = "__LABEL__";
  script.replace(script.find(marker), marker.size(), window_label_json);
  return script;
}

std::filesystem::path shell_data_root() { return local_data_folder() / std::string(DATA_ROOT_NAME); }

ScopeVariables shell_scope_variables() {
  auto local = local_data_folder();
  return {local, local / std::string(APP_IDENTIFIER)};
}

}  // namespace brelm
