/*
 * Pins down the text helpers with literal inputs and exact results: conversion between UTF-8 and
 * wide text, printf-style formatting into strings, and the text form of a GUID. The tests share no
 * state.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "support/Text.h"

TEST(Text, ConversionsReplaceMalformedInputAndKeepEmbeddedZeros) {
    // A cut-off sequence gives one U+FFFD, as E2 82 shows. ED A0 80, an encoded surrogate, gives
    // three, because A0 may not follow ED and each byte is then malformed alone.
    struct Case {
        std::string utf8;
        std::wstring wide;
    } cases[] = {
        {"", L""},
        {"abc", L"abc"},
        {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
        {"K\xC3\xA9vin \xE2\x82\xAC \xF0\x9F\x98\x80", L"K\u00E9vin \u20AC \U0001F600"},
        {"\xFF", L"\uFFFD"},
        {"a\xC3", L"a\uFFFD"},
        {"\xE2\x82", L"\uFFFD"},
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(Utf8ToWide(c.utf8), c.wide);
    }
    EXPECT_EQ(WideToUtf8(L"K\u00E9vin \U0001F600"), "K\xC3\xA9vin \xF0\x9F\x98\x80");
    EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
}

TEST(Text, FormattingKeepsThePlatformMeanings) {
    const HRESULT code = static_cast<HRESULT>(0x80070002);
    EXPECT_EQ(FormatWide(L"[0x%08lX] - %s", code, L"missing"), L"[0x80070002] - missing");
    EXPECT_EQ(FormatWide(L"%s\\%s", L"dir", L"\u00E9t\u00E9"), L"dir\\\u00E9t\u00E9");
    // Plain %s means wide text in a wide format, so narrow text needs %hs here; in a narrow format
    // %S takes the wide text.
    EXPECT_EQ(FormatWide(L"%hs|%c|%d", "narrow", L'w', -5), L"narrow|w|-5");
    EXPECT_EQ(FormatNarrow("%s=%lu;%S", "key", 42ul & 0xFFFFFFFFu, L"wide"), "key=42;wide");
    EXPECT_EQ(FormatNarrow("%08lX", 0xABCDu), "0000ABCD");
    EXPECT_EQ(FormatWide(nullptr), L"");
    EXPECT_EQ(FormatWide(L"%s", L""), L"");
    EXPECT_EQ(FormatNarrow(nullptr), "");
    EXPECT_EQ(FormatNarrow("%s", ""), "");
    std::wstring longText(5000, L'x');
    EXPECT_EQ(FormatWide(L"<%s>", longText.c_str()), L"<" + longText + L">");
}

TEST(Text, GuidTextIsLowerCaseWithoutBraces) {
    GUID guid;
    std::memset(&guid, 0xAB, sizeof guid);
    EXPECT_EQ(GuidToString(guid), L"abababab-abab-abab-abab-abababababab");
    // Distinct bytes show the order: three fields printed as numbers, then eight bytes as stored.
    GUID mixed{0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    EXPECT_EQ(GuidToString(mixed), L"01234567-89ab-cdef-0123-456789abcdef");
}
