// The one UTF-8/UTF-16 conversion of the tree, on a table of well-formed and malformed text: each
// malformed piece becomes one U+FFFD and the text after it survives.

#include "utf_text.h"

#include <gtest/gtest.h>

namespace {

// Checks both conversions against tables that pair an input with its exact output, one table for
// each direction. Each test walks a whole table and names a failing row by its `what`, so a new
// row needs no further code. The UTF-16 table also feeds the round trip.
struct Utf8Case {
  const char* what;
  std::string utf8;
  std::u16string utf16;
};

// A valid start that is cut short counts as one piece: E4 B8 before "z" gives one U+FFFD. Bytes
// that cannot form a start count singly: 80 may not follow E0, so E0 80 AF gives three.
const Utf8Case kUtf8Cases[] = {
    {"empty", "", u""},
    {"ASCII", "clip.mp4", u"clip.mp4"},
    {"two, three and four bytes", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x8E\xB5", u"\u00E9\u4E2D\U0001F3B5"},
    {"largest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    {"lone continuation byte", "a\x80z", u"a\uFFFDz"},
    {"invalid lead bytes", "\xC0\xC1\xF5\xFF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"overlong slash is no separator", "a\xC0\xAF" "b", u"a\uFFFD\uFFFDb"},
    {"overlong three-byte form", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
    {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
    {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"sequence cut short by ASCII", "\xE4\xB8z", u"\uFFFDz"},
    {"sequence cut short by a new lead", "\xF0\x9F\xC3\xA9", u"\uFFFD\u00E9"},
    {"sequence cut short by the end", "ok\xF0\x9F\x8E", u"ok\uFFFD"},
};

TEST(UtfText, Utf8ToUtf16ReplacesEachMalformedPiece) {
  for (const Utf8Case& c : kUtf8Cases) EXPECT_EQ(vgtext::Utf8ToUtf16(c.utf8), c.utf16) << c.what;
}

struct Utf16Case {
  const char* what;
  std::u16string utf16;
  std::string utf8;
};

const Utf16Case kUtf16Cases[] = {
    {"empty", u"", ""},
    {"ASCII", u"clip.mp4", "clip.mp4"},
    {"BMP and a pair", u"\u00E9\u4E2D\U0001F3B5", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x8E\xB5"},
    {"lone high surrogate", std::u16string{u'a', char16_t(0xD800), u'z'}, "a\xEF\xBF\xBDz"},
    {"lone low surrogate", std::u16string{char16_t(0xDC00), u'z'}, "\xEF\xBF\xBDz"},
    {"high surrogate at the end", std::u16string{u'a', char16_t(0xDBFF)}, "a\xEF\xBF\xBD"},
    {"two high surrogates, then a pair", std::u16string{char16_t(0xD83C), char16_t(0xD83C), char16_t(0xDFB5)},
     "\xEF\xBF\xBD\xF0\x9F\x8E\xB5"},
};

TEST(UtfText, Utf16ToUtf8ReplacesEachUnpairedSurrogate) {
  for (const Utf16Case& c : kUtf16Cases) EXPECT_EQ(vgtext::Utf16ToUtf8(c.utf16), c.utf8) << c.what;
}

TEST(UtfText, WellFormedTextSurvivesTheRoundTrip) {
  for (const Utf16Case& c : kUtf16Cases) {
    // EF BF BD is U+FFFD in UTF-8: a replaced surrogate cannot come back, so such rows are left
    // out.
    if (vgtext::Utf16ToUtf8(c.utf16).find("\xEF\xBF\xBD") != std::string::npos) continue;
    EXPECT_EQ(vgtext::Utf8ToUtf16(vgtext::Utf16ToUtf8(c.utf16)), c.utf16) << c.what;
  }
}

}  // namespace
