// The host's error type. Every service (database, import, comics, content, notes, export, transfers, online import)
// returns a `LibraryError`; a command hands it to the web interface as its display text, or, for the cloud transfer
// commands, as a `CommandError` {errorKey, message}. The texts are the user's messages: keep them exactly as they are.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include <boost/system/result.hpp>

namespace brelm {

class LibraryError {
 public:
  // In this order; `kind_name` gives the variant's name for diagnostics.
  enum class Kind {
    UnsupportedFormat,
    MissingFile,
    InvalidArchive,
    ArchiveLimit,
    EmptyComic,
    Database,
    Io,
    Zip,
    DataDirectory,
    Other,
  };

  static LibraryError unsupported_format(std::string detail) { return {Kind::UnsupportedFormat, std::move(detail)}; }
  static LibraryError missing_file() { return {Kind::MissingFile, {}}; }
  static LibraryError invalid_archive(std::string detail) { return {Kind::InvalidArchive, std::move(detail)}; }
  static LibraryError archive_limit(std::string detail) { return {Kind::ArchiveLimit, std::move(detail)}; }
  static LibraryError empty_comic() { return {Kind::EmptyComic, {}}; }
  // `detail` is the database library's own error text.
  static LibraryError database(std::string detail) { return {Kind::Database, std::move(detail)}; }
  // `detail` is the operating system's message for the failed file operation.
  static LibraryError io(std::string detail) { return {Kind::Io, std::move(detail)}; }
  static LibraryError io(const std::error_code& ec) { return {Kind::Io, ec.message()}; }
  // `detail` is the archive reader's own error text.
  static LibraryError zip(std::string detail) { return {Kind::Zip, std::move(detail)}; }
  static LibraryError data_directory() { return {Kind::DataDirectory, {}}; }
  // A Chinese message or a bare code such as "EXPORT_BUSY".
  static LibraryError other(std::string text) { return {Kind::Other, std::move(text)}; }

  // An `Other` with no text; exists so the error can live in result types.
  LibraryError() : kind_(Kind::Other) {}

  Kind kind() const { return kind_; }
  // The carried text: the detail of a variant that has one, the text of `Other`, empty otherwise.
  const std::string& detail() const { return detail_; }

  friend bool operator==(const LibraryError&, const LibraryError&) = default;

 private:
  LibraryError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
};

// A value or the error that stopped it. Services return this; nothing throws across a module boundary.
template <class T>
using LibraryResult = boost::system::result<T, LibraryError>;

// The display text: the variant's fixed prefix followed directly by its detail.
std::string library_error_message(const LibraryError& error);
// The upper-case error code; for `Other`, the text itself when it has the form of a code.
std::string error_code(const LibraryError& error);
// True when `text` reads as an error code: at least 4 bytes of A-Z, 0-9 and '_', starting with a letter.
bool is_error_code_text(std::string_view text);
// "Other(\"EXPORT_BUSY\")", "MissingFile": for diagnostics only, never shown to the user.
std::string debug_string(const LibraryError& error);
std::string_view kind_name(LibraryError::Kind kind);

// The error form of the cloud transfer commands.
struct CommandError {
  std::string error_key;
  std::string message;
  friend bool operator==(const CommandError&, const CommandError&) = default;
};

CommandError to_command_error(LibraryError error);
// {"errorKey": ..., "message": ...}, "errorKey" first.
std::string serialize_command_error(const CommandError& error);

// Lets LibraryResult<T>::value() report an error as an exception where a caller chose that form (tests mostly).
struct LibraryErrorException : std::exception {
  explicit LibraryErrorException(LibraryError e) : error(std::move(e)), text(library_error_message(error)) {}
  const char* what() const noexcept override { return text.c_str(); }
  LibraryError error;
  std::string text;
};

[[noreturn]] void throw_exception_from_error(const LibraryError& error, const boost::source_location& loc);

}  // namespace brelm
