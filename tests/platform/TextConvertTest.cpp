/*
 * Checks the conversion between UTF-8 bytes and wide text in which one wchar_t holds a whole code
 * point. A table drives both directions through ToWide and ToNarrow, and further tests cover wide
 * values with no UTF-8 form and null input.
 */
#include <gtest/gtest.h>

#include <string>

#include "Platform.h"

namespace
{

// The result is copied because the converter ends with this function. A std::string cannot be
// built from a null pointer, so the null test uses the converters directly.
std::string ToNarrow(const std::wstring& strWide)
{
    XW2T szText(strWide.c_str(), XENCODE_UTF8);
    return std::string(szText);
}

std::wstring ToWide(const std::string& strNarrow)
{
    XT2W szText(strNarrow.c_str(), XENCODE_UTF8);
    return std::wstring(szText);
}

// Every byte string comes back unchanged; valid sequences decode to their code point and each
// byte outside a valid sequence to U+DC00 + byte.
TEST(TextConvert, NarrowRoundTripIncludingInvalidUtf8)
{
    struct Case
    {
        const char* pszName;
        std::string strNarrow;
        std::wstring strWide;
    };
    // In "truncated at end" the a decodes normally, but E2 82 lacks its third byte, so each byte
    // is escaped alone: 0xDC00 + 0xE2 = 0xDCE2, then 0xDC82.
    const Case cases[] = {
        {"empty", "", L""},
        {"ascii", "scripts/a.lua", L"scripts/a.lua"},
        {"two bytes", "caf\xC3\xA9", L"caf\x00E9"},
        {"three bytes", "\xE2\x82\xAC", L"\x20AC"},
        {"four bytes", "\xF0\x9F\x98\x80", L"\x1F600"},
        {"highest code point", "\xF4\x8F\xBF\xBF", L"\x10FFFF"},
        {"overlong two", "\xC0\x80", L"\xDCC0\xDC80"},
        {"overlong three", "\xE0\x80\xAF", L"\xDCE0\xDC80\xDCAF"},
        {"overlong four", "\xF0\x80\x80\xAF", L"\xDCF0\xDC80\xDC80\xDCAF"},
        {"encoded surrogate", "\xED\xA0\x80", L"\xDCED\xDCA0\xDC80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", L"\xDCF4\xDC90\xDC80\xDC80"},
        {"lead F5", "\xF5\x80\x80\x80", L"\xDCF5\xDC80\xDC80\xDC80"},
        {"truncated at end", "a\xE2\x82", L"a\xDCE2\xDC82"},
        {"truncated before ascii",
         "\xE2\x82"
         "b",
         L"\xDCE2\xDC82"
         L"b"},
        {"stray continuation", "\x80z", L"\xDC80z"},
        {"byte FF", "\xFF", L"\xDCFF"},
        {"mixed", "\xC3\xA9\xFF\xC3\xA9", L"\x00E9\xDCFF\x00E9"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ToWide(c.strNarrow), c.strWide) << c.pszName;
        // Each direction is checked against the table, so two errors that cancel out in a round
        // trip still show.
        EXPECT_EQ(ToNarrow(c.strWide), c.strNarrow) << c.pszName;
    }
}

// Wide texts UTF-8 cannot carry still convert, to U+FFFD.
TEST(TextConvert, UnencodableWideBecomesReplacement)
{
    const wchar_t szSurrogate[] = {L'a', (wchar_t)0xD800, L'b', 0};
    // One below 0xDC80, the lowest escape: bytes under 0x80 are plain ASCII and never need one.
    const wchar_t szEscapeLow[] = {(wchar_t)0xDC7F, 0};
    const wchar_t szTooLarge[] = {(wchar_t)0x110000, 0};
    // Where wchar_t is signed this is below zero, so a check of the upper bound alone would miss
    // it.
    const wchar_t szNegative[] = {(wchar_t)-1, 0};
    // The literal is split because b is a hex digit and would otherwise be read as part of \xBD.
    EXPECT_EQ(ToNarrow(szSurrogate), "a\xEF\xBF\xBD"
                                     "b");
    EXPECT_EQ(ToNarrow(szEscapeLow), "\xEF\xBF\xBD");
    EXPECT_EQ(ToNarrow(szTooLarge), "\xEF\xBF\xBD");
    EXPECT_EQ(ToNarrow(szNegative), "\xEF\xBF\xBD");
}

TEST(TextConvert, NullGivesNull)
{
    XT2W szWide(NULL, XENCODE_UTF8);
    XW2T szNarrow(NULL, XENCODE_UTF8);
    EXPECT_EQ((const wchar_t*)szWide, nullptr);
    EXPECT_EQ((const char*)szNarrow, nullptr);
}

} // namespace
