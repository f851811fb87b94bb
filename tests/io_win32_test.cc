// The names of the Windows layer: UTF-16 from the system to the UTF-8
// the programs work in, and back, for every name the system can hold,
// an unpaired surrogate included (wine cannot make such a file, so only
// here is it tried).
#include <string>

#include <gtest/gtest.h>

#include "text/report.h"
#include "platform/win32/io.h"

const char program_name[] = "io_win32_tests";

namespace {

TEST(Win32Names, EveryNameComesBackUnchanged)
{
    struct {
        std::wstring name;
        std::string utf8;
    } const cases[] = {
        {L"RUX.D0C", "RUX.D0C"},
        {L"caf\u00e9", "caf\xC3\xA9"},
        {L"\u0434\u043e\u043a", "\xD0\xB4\xD0\xBE\xD0\xBA"},
        {L"\u6587\uffff", "\xE6\x96\x87\xEF\xBF\xBF"},
        {L"\U0001F600\U0010FFFF", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
        {std::wstring(1, wchar_t(0xD800)) + L"x", "\xED\xA0\x80x"},           // a high surrogate alone
        {L"x" + std::wstring(1, wchar_t(0xDFFF)), "x\xED\xBF\xBF"},           // a low one alone
        {std::wstring{wchar_t(0xDC00), wchar_t(0xD800)}, "\xED\xB0\x80\xED\xA0\x80"}, // in the wrong order
        {std::wstring(1, wchar_t(0xDBFF)), "\xED\xAF\xBF"},                   // a high one at the end
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_utf8(c.name.data(), c.name.size()), c.utf8) << c.utf8;
        std::wstring back;
        ASSERT_TRUE(to_utf16(c.utf8.c_str(), back)) << c.utf8;
        EXPECT_EQ(back, c.name) << c.utf8;
    }
}

TEST(Win32Names, BytesThatAreNoTextAreRefused)
{
    for (const char* bytes : {"\x80", "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xE0\x9F\xBF", "\xF0\x80\x80\x80",
                              "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF", "\xD0", "\xE6\x96", "\xD0x"}) {
        std::wstring out;
        EXPECT_FALSE(to_utf16(bytes, out)) << testing::PrintToString(std::string(bytes));
    }
}

} // namespace
