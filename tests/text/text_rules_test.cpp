// Windows path, quoting and casing rules that the whole engine leans on.

#include "text/Utf8.h"
#include "text/WinPath.h"

#include <gtest/gtest.h>

using namespace orvane::text;

struct FullPathCase {
    const char* path;
    const char* expected;
};

TEST(FullPathName, ResolvesLikeWindowsAgainstTheCurrentDirectory) {
    const char* cwd = "C:\\Work\\Dir";
    const FullPathCase cases[] = {
        {"C:\\a\\b", "C:\\a\\b"},
        {"c:/a//b/./c/../d", "c:\\a\\b\\d"},
        {"C:foo", "C:\\Work\\Dir\\foo"},
        {"D:foo", "D:\\foo"},
        {"\\x\\y", "C:\\x\\y"},
        {"rel\\p", "C:\\Work\\Dir\\rel\\p"},
        {"..\\..\\..\\up", "C:\\up"},
        {"\"D:\\Tools\\app.exe\" -x", "C:\\Work\\Dir\\\"D:\\Tools\\app.exe\" -x"},
        {"https://ad.example.com/x?y=1", "C:\\Work\\Dir\\https:\\ad.example.com\\x?y=1"},
        {"%APPDATA%\\x:y", "C:\\Work\\Dir\\%APPDATA%\\x:y"},
        {"\\\\server\\share\\a\\..\\b", "\\\\server\\share\\b"},
        {"\\\\server\\share\\..\\..\\b", "\\\\server\\share\\b"},
        {"C:\\a\\b.", "C:\\a\\b"},
        {"C:\\a\\b. . ", "C:\\a\\b"},
        {"C:\\a\\", "C:\\a\\"},
        {"C:\\..", "C:\\"},
        {"C:", "C:\\Work\\Dir"},
    };
    for (const auto& c : cases) EXPECT_EQ(full_path_name(c.path, cwd), c.expected) << c.path;
}

TEST(FullPathName, RootedPathOnUncCurrentDirectoryKeepsTheShare) {
    EXPECT_EQ(full_path_name("\\x", "\\\\srv\\share\\dir"), "\\\\srv\\share\\x");
    EXPECT_EQ(full_path_name("x", "\\\\srv\\share\\dir"), "\\\\srv\\share\\dir\\x");
}

TEST(CommandLine, QuotesSoThatCommandLineToArgvSplitsItBack) {
    struct Case {
        std::vector<std::string> args;
        const char* expected;
    };
    const Case cases[] = {
        {{"a"}, "a"},
        {{"a b"}, "\"a b\""},
        {{""}, "\"\""},
        {{"a\tb"}, "\"a\tb\""},
        {{"a\"b"}, "a\\\"b"},
        {{"a\\"}, "a\\"},
        {{"a b\\"}, "\"a b\\\\\""},
        {{"a\\\"b"}, "a\\\\\\\"b"},
        {{"C:\\Program Files\\x\\"}, "\"C:\\Program Files\\x\\\\\""},
        {{"한국어 경로"}, "\"한국어 경로\""},
        {{"it's"}, "it's"},
        {{"-Command", "Get-Item 'a b'"}, "-Command \"Get-Item 'a b'\""},
    };
    for (const auto& c : cases) EXPECT_EQ(join_command_line(c.args), c.expected) << c.expected;
}

TEST(PowerShellLiteral, DoublesEverySingleQuoteKind) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\it's\\a.lnk", "C:\\it''s\\a.lnk"},      {"\u2018x\u2019", "\u2018\u2018x\u2019\u2019"},
        {"\u201a\u201b", "\u201a\u201a\u201b\u201b"}, {"\u201cdouble\u201d \"q\"", "\u201cdouble\u201d \"q\""},
        {"$(calc); x\nnext", "$(calc); x\nnext"},     {"바탕화면 '크롬'", "바탕화면 ''크롬''"},
        {"cut \xE2\x80' off", "cut \xE2\x80'' off"},  // a plain quote after a cut-off sequence
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(escape_ps_single_quoted(in), out) << in;
}

TEST(WinPathParts, JoinNameAndParent) {
    EXPECT_EQ(win_join("C:\\App", "backup_logs"), "C:\\App\\backup_logs");
    EXPECT_EQ(win_join("C:\\", "x"), "C:\\x");
    EXPECT_EQ(win_join("", "x"), "x");
    EXPECT_EQ(win_file_name("C:\\a\\b.lnk"), "b.lnk");
    EXPECT_EQ(win_parent("C:\\a\\b.lnk"), "C:\\a");
    EXPECT_EQ(win_parent("C:\\b.lnk"), "C:\\");
}

TEST(Casing, LowerCasingIsFullUnicode) {
    const std::pair<const char*, const char*> cases[] = {
        {"HELLO World", "hello world"},
        {"ÀÉÎ", "àéî"},
        {"İstanbul", "i\u0307stanbul"},  // dotted capital I expands to two code points
        {"ΟΔΟΣ", "οδος"},                // final sigma
        {"ΣΑ", "σα"},                    // not final
        {"Σ", "σ"},                      // alone: no cased letter before it
        {"ΑΣ.", "ας."},
        {"한국어 ABC", "한국어 abc"},
        {"ＡＢＣ", "ａｂｃ"},  // full-width letters
        {"𐐀", "𐐨"},            // outside the BMP
        {"ß", "ß"},
        {"😀 EMOJI", "😀 emoji"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(to_lower(in), out) << in;
}

TEST(Casing, UpperCasingUsesSpecialCasing) {
    EXPECT_EQ(to_upper("straße"), "STRASSE");
    EXPECT_EQ(to_upper("c:\\users\\한글"), "C:\\USERS\\한글");
    EXPECT_EQ(to_upper("ﬁ"), "FI");
}

TEST(Casing, InvalidBytesNeverBreakTheOutput) {
    const std::string bad = std::string("A\xff") + "B\xe2\x82" + "C";
    const std::string lower = to_lower(bad);
    EXPECT_TRUE(is_valid(lower));
    EXPECT_EQ(lower, "a\uFFFDb\uFFFDc");
    EXPECT_EQ(to_lower(lower), lower);
}

TEST(Utf8, DecodeReplacesOrDropsMaximalSubparts) {
    const std::string s = "a\xe2\x82z\xc0\xaf";
    EXPECT_EQ(sanitize(s, Invalid::Replace), "a\uFFFDz\uFFFD\uFFFD");
    EXPECT_EQ(sanitize(s, Invalid::Drop), "az");
    EXPECT_EQ(sanitize("\xed\xa0\x80", Invalid::Replace), "\uFFFD\uFFFD\uFFFD");  // encoded surrogate
    EXPECT_EQ(code_point_count("한a😀"), 3u);
    EXPECT_EQ(from_utf16(to_utf16("한글 😀 ok")), "한글 😀 ok");
}

TEST(Utf16, FileNamesKeepLoneSurrogatesBothWays) {
    const struct {
        std::u16string wide;
        std::string narrow;
    } cases[] = {
        {u"plain 한글 😀", "plain 한글 😀"},
        {std::u16string(u"a") + char16_t(0xD800) + u"z", "a\xED\xA0\x80z"},                    // lone high
        {std::u16string(u"a") + char16_t(0xDFFF), "a\xED\xBF\xBF"},                            // lone low at the end
        {std::u16string(1, char16_t(0xDC00)) + char16_t(0xD800), "\xED\xB0\x80\xED\xA0\x80"},  // reversed pair
    };
    for (const auto& c : cases) {
        EXPECT_EQ(from_utf16_keeping_surrogates(c.wide), c.narrow);
        EXPECT_EQ(to_utf16_keeping_surrogates(c.narrow), c.wide);
    }
    // Bytes that are no UTF-8 at all come back as U+FFFD.
    EXPECT_EQ(to_utf16_keeping_surrogates("x\xFFy"), u"x\uFFFDy");
    EXPECT_EQ(normalize_newlines("a\r\nb\rc\n"), "a\nb\nc\n");
}
