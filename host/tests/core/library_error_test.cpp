// The error type's texts and codes are what the web interface reads: every variant in one table.
#include <gtest/gtest.h>

#include "core/library_error.hpp"

namespace brelm {
namespace {

// One row of expectations: the text shown to the user, the code the interface switches on, and the
// debug form with its detail in quotes.
struct ErrorCase {
  LibraryError error;
  const char* message;
  const char* code;
  const char* debug;
};

TEST(app_errors, every_variant_has_its_text_and_code) {
  // An empty detail still leaves the prefix in place. The "other" rows have no prefix: their text
  // is the whole message, and it also serves as the code when it has the form of one, otherwise
  // the code is READER_API_ERROR.
  const ErrorCase cases[] = {
      {LibraryError::unsupported_format(".docx"), "不支持的文件格式：.docx", "UNSUPPORTED_FORMAT",
       "UnsupportedFormat(\".docx\")"},
      {LibraryError::unsupported_format(""), "不支持的文件格式：", "UNSUPPORTED_FORMAT", "UnsupportedFormat(\"\")"},
      {LibraryError::missing_file(), "文件不存在或无法访问", "MISSING_FILE", "MissingFile"},
      {LibraryError::invalid_archive("bad header"), "归档文件已损坏：bad header", "INVALID_ARCHIVE",
       "InvalidArchive(\"bad header\")"},
      {LibraryError::archive_limit("too many entries"), "归档内容超出安全限制：too many entries", "ARCHIVE_LIMIT",
       "ArchiveLimit(\"too many entries\")"},
      {LibraryError::empty_comic(), "没有找到可阅读的漫画图片", "EMPTY_COMIC", "EmptyComic"},
      {LibraryError::database("database is locked"), "数据库操作失败：database is locked", "LOCAL_DATABASE_ERROR",
       "Database(\"database is locked\")"},
      {LibraryError::io("No such file or directory"), "文件操作失败：No such file or directory", "LOCAL_FILE_ERROR",
       "Io(\"No such file or directory\")"},
      {LibraryError::zip("truncated"), "归档读取失败：truncated", "LOCAL_FILE_ERROR", "Zip(\"truncated\")"},
      {LibraryError::data_directory(), "应用数据目录不可用", "DATA_DIRECTORY_UNAVAILABLE", "DataDirectory"},
      {LibraryError::other("EXPORT_BUSY"), "EXPORT_BUSY", "EXPORT_BUSY", "Other(\"EXPORT_BUSY\")"},
      {LibraryError::other("DOWNLOAD_INCOMPLETE"), "DOWNLOAD_INCOMPLETE", "DOWNLOAD_INCOMPLETE",
       "Other(\"DOWNLOAD_INCOMPLETE\")"},
      {LibraryError::other("这本内容已不在书架中"), "这本内容已不在书架中", "READER_API_ERROR",
       "Other(\"这本内容已不在书架中\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(library_error_message(c.error), c.message);
    EXPECT_EQ(error_code(c.error), c.code);
    EXPECT_EQ(debug_string(c.error), c.debug);
  }
}

TEST(app_errors, other_text_is_a_code_only_in_code_form) {
  // The rows mark out the code form: "ABCD" passes but "ABC" is too short, the first character
  // must be a capital letter, and digits and underscores may follow, as in "A1_2". A small letter,
  // a space or Chinese text falls back to the general code.
  const std::pair<const char*, const char*> cases[] = {
      {"ABCD", "ABCD"},           {"ABC", "READER_API_ERROR"},     {"_ABCD", "READER_API_ERROR"},
      {"1ABC", "READER_API_ERROR"}, {"ABCd", "READER_API_ERROR"},  {"AB CD", "READER_API_ERROR"},
      {"A1_2", "A1_2"},           {"", "READER_API_ERROR"},        {"阅读状态不可用", "READER_API_ERROR"},
  };
  for (auto [text, code] : cases) EXPECT_EQ(error_code(LibraryError::other(text)), code) << text;
}

TEST(app_errors, io_error_carries_the_system_message) {
  auto e = LibraryError::io(std::make_error_code(std::errc::no_such_file_or_directory));
  // The expected text is built from the same system error, since its wording differs between
  // platforms.
  EXPECT_EQ(library_error_message(e), "文件操作失败：" + std::make_error_code(std::errc::no_such_file_or_directory).message());
}

TEST(app_errors, command_error_json_has_key_first) {
  auto ce = to_command_error(LibraryError::other("DOWNLOAD_INCOMPLETE"));
  // Compared as exact text, so the order of the keys matters as well as their values.
  EXPECT_EQ(serialize_command_error(ce), R"({"errorKey":"DOWNLOAD_INCOMPLETE","message":"DOWNLOAD_INCOMPLETE"})");
  // The key is the fixed code of the variant; the detail appears only in the message.
  auto db = to_command_error(LibraryError::database("disk I/O error"));
  EXPECT_EQ(serialize_command_error(db),
            "{\"errorKey\":\"LOCAL_DATABASE_ERROR\",\"message\":\"数据库操作失败：disk I/O error\"}");
}

TEST(app_errors, result_carries_value_or_error) {
  // Value and error both convert implicitly, so a function can return either one directly.
  LibraryResult<int> ok = 7;
  LibraryResult<int> bad = LibraryError::missing_file();
  EXPECT_EQ(*ok, 7);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), LibraryError::Kind::MissingFile);
  // Asking an error result for its value throws instead of returning. The cast only discards the
  // unused result.
  EXPECT_THROW((void)bad.value(), LibraryErrorException);
}

}  // namespace
}  // namespace brelm
