// UTF-8 to UTF-16 for file names that a host hands over in 8-bit text. Pure; any thread.
#pragma once

#include <string>

// Malformed sequences become U+FFFD, so a bad name fails to open rather than naming another file.
std::u16string Utf8ToUtf16(const char* text);
