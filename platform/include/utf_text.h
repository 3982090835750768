// The one conversion between UTF-8 and UTF-16 text (file names, debug output) used everywhere in the
// tree: the host library, the graph's file source and the add-on.
//
// One rule for malformed input: it is never refused and never passed through, each malformed piece
// becomes U+FFFD. In UTF-8, a maximal piece that starts like a sequence but cannot be completed (a
// lone continuation byte, an invalid lead byte, a sequence cut short, an overlong form, an encoded
// surrogate or a value past U+10FFFF) is one U+FFFD, and decoding resumes at the byte that broke it.
// In UTF-16, an unpaired surrogate is one U+FFFD. So a damaged name cannot name another file that
// happens to exist under its damaged bytes.
//
// Header-only so that every library can use it without a link dependency. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace vgtext {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

namespace detail {

// Decodes one code point from the front of `text`, removing what it used.
inline char32_t TakeUtf8(std::string_view& text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    text.remove_prefix(1);
    return lead;
  }
  // The length of the sequence and the range its second byte must fall in (this excludes overlong
  // forms, surrogates and values past U+10FFFF at the second byte already).
  const size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                        : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                       : 0;
  const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  if (length == 0) {
    text.remove_prefix(1);
    return kReplacementCharacter;
  }
  char32_t code = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    const unsigned char low_bound = i == 1 ? low : 0x80, high_bound = i == 1 ? high : 0xBF;
    if (i >= text.size() || byte(i) < low_bound || byte(i) > high_bound) {
      text.remove_prefix(i);
      return kReplacementCharacter;
    }
    code = (code << 6) | (byte(i) & 0x3F);
  }
  text.remove_prefix(length);
  return code;
}

// Decodes one code point from the front of `text`, removing what it used.
inline char32_t TakeUtf16(std::u16string_view& text) {
  const char32_t first = text[0];
  text.remove_prefix(1);
  if (first < 0xD800 || first > 0xDFFF) return first;
  if (first >= 0xDC00 || text.empty() || text[0] < 0xDC00 || text[0] > 0xDFFF) return kReplacementCharacter;
  const char32_t second = text[0];
  text.remove_prefix(1);
  return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
}

}  // namespace detail

inline std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const char32_t code = detail::TakeUtf8(text);
    if (code < 0x10000) {
      out += static_cast<char16_t>(code);
    } else {
      out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    }
  }
  return out;
}

inline std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const char32_t code = detail::TakeUtf16(text);
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

}  // namespace vgtext
