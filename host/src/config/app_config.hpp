// The built-in configuration: product identity, the two windows, the content security policy, the asset-protocol
// scope and the built-in operations a page may call. Built once at start-up and handed to the shell; nothing of it is
// read from a file at run time and nothing changes it afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/asset_scope.hpp"
#include "config/resources.hpp"

namespace brelm {

inline constexpr std::string_view PRODUCT_NAME = "Brelm Reader";
inline constexpr std::string_view PACKAGE_NAME = "brelm-reader";
inline constexpr std::string_view PACKAGE_AUTHORS = "Brelm Reader";
inline constexpr std::string_view PACKAGE_DESCRIPTION = "Windows 优先的本地书籍与漫画阅读器";
// Never shown to the user: the credential-store service name and the older per-identifier data folder.
inline constexpr std::string_view APP_IDENTIFIER = "app.brelm.reader";
inline constexpr std::string_view DATA_ROOT_NAME = "Brelm-Reader";
inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr std::string_view READER_WINDOW_LABEL = "reader";

struct SemanticVersion {
  int major = 0;
  int minor = 9;
  int patch = 3;
};
std::string version_text(const SemanticVersion& version);  // "0.9.3"

struct Rgba {
  std::uint8_t r = 255, g = 255, b = 255, a = 255;
};

// Logical pixels. Settings not listed keep the shell's default (resizable, closable, shadow, file drop on, ...).
struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool center = true;
  bool visible = false;
  bool decorations = false;
  Rgba background;
  // The window is shown as the shell starts, with the start-up splash drawn by itself until the page has painted
  // (splash_gtk.hpp); other windows are shown when their page asks.
  bool native_splash = false;
};

struct WindowIcon {
  int width = 16;
  int height = 16;
  std::string rgba;  // width * height * 4 bytes, rows top to bottom
};

struct AppConfig {
  std::string product_name;
  SemanticVersion version;
  std::string identifier;
  std::string package_name;
  std::string authors;
  std::string description;
  std::vector<WindowConfig> windows;  // "main" first, "reader" second
  std::string content_security_policy;
  AssetScope asset_scope;
  std::vector<std::string> granted_operations;  // "plugin:window|minimize", ...
  WindowIcon default_window_icon;
  const ResourceTable* resources = nullptr;  // owned by the caller, lives as long as the process
};

// The configuration record; the asset scope keeps its variables, which the shell spells out for this machine.
AppConfig build_app_config(const ResourceTable& resources);

const WindowConfig* find_window(const AppConfig& config, std::string_view label);
bool is_operation_granted(const AppConfig& config, std::string_view label, std::string_view operation);

}  // namespace brelm
