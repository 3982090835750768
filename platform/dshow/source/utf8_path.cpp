/*
 * Converts a wide-character name to UTF-8, keeping null distinct from an empty name.
 */
#include "utf8_path.h"

#include "utf_text.h"

namespace dshow::source {

std::optional<std::string> Utf8FromUtf16(LPCWSTR text) {
  if (!text) return std::nullopt;
  return vgtext::Utf16ToUtf8(text);
}

}  // namespace dshow::source
