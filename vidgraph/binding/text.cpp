/*
 * Decodes NUL-terminated UTF-8 one code point at a time and appends each as one or two UTF-16
 * units.
 */
#include "text.h"

#include <cstdint>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `text`, advancing it past what was read.
char32_t DecodeOne(const unsigned char*& text) {
  unsigned char lead = *text++;
  if (lead < 0x80) return lead;
  int extra = lead >= 0xF0 && lead < 0xF5 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 && lead < 0xE0 ? 1 : -1;
  if (extra < 0) return kReplacement;
  char32_t code = lead & (0x3F >> extra);
  for (int i = 0; i < extra; ++i) {
    // The terminating NUL fails this test too, so a truncated sequence never reads past the end;
    // the offending byte stays unread and starts the next code point.
    if ((*text & 0xC0) != 0x80) return kReplacement;
    code = (code << 6) | (*text++ & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
  bool overlong = code < kSmallest[extra];
  bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  return overlong || surrogate || code > 0x10FFFF ? kReplacement : code;
}

}  // namespace

std::u16string Utf8ToUtf16(const char* text) {
  std::u16string out;
  for (auto* at = reinterpret_cast<const unsigned char*>(text); *at;) {
    char32_t code = DecodeOne(at);
    if (code < 0x10000) {
      out += static_cast<char16_t>(code);
    } else {
      // U+1F600 leaves 0xF600, whose halves 0x3D and 0x200 give the pair D83D DE00.
      code -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (code >> 10));
      out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    }
  }
  return out;
}
