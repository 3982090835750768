// File names arrive as UTF-16 (WCHAR) and reach FFmpeg and open(2) as UTF-8.
#pragma once

#include <optional>
#include <string>

#include "win32.h"

namespace dshow::source {

// UTF-8 form of a null-terminated UTF-16 name (an unpaired surrogate becomes U+FFFD, see
// utf_text.h); empty for a null name.
std::optional<std::string> Utf8FromUtf16(LPCWSTR text);

}  // namespace dshow::source
