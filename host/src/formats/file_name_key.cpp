// The file-name key, built on ICU's normaliser and case mapping.
#include "formats/file_name_key.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace brelm {
namespace {

// Surrounding white space first, then the trailing dots and blanks that Windows drops from a file name.
void trim(icu::UnicodeString& s) {
  int32_t begin = 0;
  while (begin < s.length() && u_isUWhiteSpace(s.char32At(begin))) begin = s.moveIndex32(begin, 1);
  int32_t end = s.length();
  while (end > begin) {
    int32_t before = s.moveIndex32(end, -1);
    UChar32 c = s.char32At(before);
    if (!u_isUWhiteSpace(c)) break;
    end = before;
  }
  while (end > begin) {
    UChar c = s.charAt(end - 1);
    if (c != u'.' && c != u' ') break;
    --end;
  }
  s = icu::UnicodeString(s, begin, end - begin);
}

}  // namespace

LibraryResult<std::string> file_name_key(std::string_view file_name) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return LibraryError::other(INVALID_SOURCE_FILE_NAME);
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(file_name.data(), static_cast<int32_t>(file_name.size())));
  icu::UnicodeString normal = nfc->normalize(text, status);
  if (U_FAILURE(status)) return LibraryError::other(INVALID_SOURCE_FILE_NAME);
  trim(normal);
  if (normal.isEmpty()) return LibraryError::other(INVALID_SOURCE_FILE_NAME);
  normal.toLower(icu::Locale::getRoot());
  std::string out;
  normal.toUTF8String(out);
  return out;
}

}  // namespace brelm
