/*
 * Turns a LibraryError into the forms its callers need: display text, an upper-case code,
 * diagnostic text and a JSON object. The message and the code are each chosen by a switch on the
 * error's kind, to_command_error pairs the two, and serialize_command_error writes that pair out.
 * The functions keep no state, so they can be called in any order. A new kind needs a case in the
 * message, code and name switches.
 */
#include "core/library_error.hpp"

#include <boost/json.hpp>

namespace brelm {

std::string library_error_message(const LibraryError& error) {
  using K = LibraryError::Kind;
  const std::string& d = error.detail();
  switch (error.kind()) {
    case K::UnsupportedFormat: return "不支持的文件格式：" + d;
    case K::MissingFile: return "文件不存在或无法访问";
    case K::InvalidArchive: return "归档文件已损坏：" + d;
    case K::ArchiveLimit: return "归档内容超出安全限制：" + d;
    case K::EmptyComic: return "没有找到可阅读的漫画图片";
    case K::Database: return "数据库操作失败：" + d;
    case K::Io: return "文件操作失败：" + d;
    case K::Zip: return "归档读取失败：" + d;
    case K::DataDirectory: return "应用数据目录不可用";
    case K::Other: return d;
  }
  return d;
}

// The length test comes first, so text[0] is never read from an empty string. "EXPORT_BUSY"
// passes; "E_1" is too short, and a Chinese message fails on its first byte.
bool is_error_code_text(std::string_view text) {
  if (text.size() < 4 || !(text[0] >= 'A' && text[0] <= 'Z')) return false;
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string error_code(const LibraryError& error) {
  using K = LibraryError::Kind;
  switch (error.kind()) {
    case K::UnsupportedFormat: return "UNSUPPORTED_FORMAT";
    case K::MissingFile: return "MISSING_FILE";
    case K::InvalidArchive: return "INVALID_ARCHIVE";
    case K::ArchiveLimit: return "ARCHIVE_LIMIT";
    case K::EmptyComic: return "EMPTY_COMIC";
    case K::Database: return "LOCAL_DATABASE_ERROR";
    // Both kinds share one code; only the display text tells them apart.
    case K::Io:
    case K::Zip: return "LOCAL_FILE_ERROR";
    case K::DataDirectory: return "DATA_DIRECTORY_UNAVAILABLE";
    case K::Other: return is_error_code_text(error.detail()) ? error.detail() : "READER_API_ERROR";
  }
  return "READER_API_ERROR";
}

std::string_view kind_name(LibraryError::Kind kind) {
  using K = LibraryError::Kind;
  switch (kind) {
    case K::UnsupportedFormat: return "UnsupportedFormat";
    case K::MissingFile: return "MissingFile";
    case K::InvalidArchive: return "InvalidArchive";
    case K::ArchiveLimit: return "ArchiveLimit";
    case K::EmptyComic: return "EmptyComic";
    case K::Database: return "Database";
    case K::Io: return "Io";
    case K::Zip: return "Zip";
    case K::DataDirectory: return "DataDirectory";
    case K::Other: return "Other";
  }
  return "Other";
}

// Kinds that never carry a detail are given by name alone; the others keep the parentheses even
// when the detail is empty.
std::string debug_string(const LibraryError& error) {
  using K = LibraryError::Kind;
  std::string out(kind_name(error.kind()));
  switch (error.kind()) {
    case K::MissingFile:
    case K::EmptyComic:
    case K::DataDirectory: return out;
    default: break;
  }
  // The detail is quoted the way a JSON string is, which escapes quotes and control characters.
  return out + "(" + boost::json::serialize(boost::json::string(error.detail())) + ")";
}

CommandError to_command_error(LibraryError error) {
  return CommandError{error_code(error), library_error_message(error)};
}

// Boost.JSON objects keep insertion order, so the order of these two assignments fixes the order
// of the keys in the text.
std::string serialize_command_error(const CommandError& error) {
  boost::json::object obj;
  obj["errorKey"] = error.error_key;
  obj["message"] = error.message;
  return boost::json::serialize(obj);
}

// Boost.System's result::value() finds this function by argument-dependent lookup, so it must stay
// in LibraryError's namespace with this name and signature.
void throw_exception_from_error(const LibraryError& error, const boost::source_location&) {
  throw LibraryErrorException(error);
}

}  // namespace brelm
