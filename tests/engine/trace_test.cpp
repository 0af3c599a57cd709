// The reverse trace: terms from pasted addresses, streamed file search, and
// the six steps on a fixture.

#include "detectors/scripts.h"
#include "support/EngineFixture.h"
#include "text/Utf8.h"
#include "trace/StreamSearch.h"
#include "trace/UrlTerms.h"

#include <gtest/gtest.h>

#include <map>

#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace orvane;
using namespace orvane::testing;

using Strings = std::vector<std::string>;

TEST(TraceTerms, FromPastedAddresses) {
    struct Case {
        const char* name;
        std::string url;
        Strings terms;
        bool parse_error = false;
    };
    const Case cases[] = {
        {"worked example",
         "https://ads.popnet.example/campaign/popup/202?sdid=Ab12cd34&mv=display&ref=",
         {"https://ads.popnet.example/campaign/popup/202?sdid=ab12cd34&mv=display&ref=", "ads.popnet.example",
          "/campaign/popup/202", "sdid=ab12cd34", "ab12cd34", "mv=display"}},
        {"four-character value",
         "https://x.example/a?sdid=ab12",
         {"https://x.example/a?sdid=ab12", "x.example", "sdid=ab12"}},
        {"excluded host, plus as blank",
         "https://google.com/search?q=hello+world",
         {"https://google.com/search?q=hello+world", "q=hello world", "hello world"}},
        {"www form is a term", "https://www.google.com/x", {"https://www.google.com/x", "www.google.com"}},
        {"path of eight", "http://host.example/abcdefg", {"http://host.example/abcdefg", "host.example"}},
        {"path of nine", "http://host.example/abcdefgh", {"http://host.example/abcdefgh", "host.example", "/abcdefgh"}},
        {"fragment holding a query",
         "https://h.example/p#frag?x=12345",
         {"https://h.example/p#frag?x=12345", "h.example"}},
        {"unbalanced bracket", "http://[::1/x?a=12345", {"http://[::1/x?a=12345"}, true},
        {"bracket that is no address", "http://[not-ip]/longer/path", {"http://[not-ip]/longer/path"}, true},
        {"valid IPv6 host", "http://[2001:db8::1]:8080/", {"http://[2001:db8::1]:8080/", "[2001:db8::1]:8080"}},
        {"percent escapes",
         "https://h.example/?q=%ED%95%9C%EA%B8%80%20ok&bad=%zz%4&v=%FF%FEabc",
         {"https://h.example/?q=%ed%95%9c%ea%b8%80%20ok&bad=%zz%4&v=%ff%feabc", "h.example", "q=한글 ok", "한글 ok",
          "bad=%zz%4", "%zz%4", "v=\uFFFD\uFFFDabc", "\uFFFD\uFFFDabc"}},
        {"hangul host and path",
         "https://광고.EXAMPLE/팝업/페이지/열기",
         {"https://광고.example/팝업/페이지/열기", "광고.example", "/팝업/페이지/열기"}},
        {"pasted parameter string", "sdid=abc123&mv=display", {"sdid=abc123&mv=display"}},
        {"repeated key keeps every value",
         "https://h.example/?id=aaaaa&x=1&id=bbbbb",
         {"https://h.example/?id=aaaaa&x=1&id=bbbbb", "h.example", "id=aaaaa", "aaaaa", "id=bbbbb", "bbbbb"}},
        {"fields without = or value",
         "https://h.example/?flag&=&empty=&k=v",
         {"https://h.example/?flag&=&empty=&k=v", "h.example"}},
        {"semicolon is ordinary in the query",
         "https://h.example/?a=12345;b=6",
         {"https://h.example/?a=12345;b=6", "h.example", "a=12345;b=6", "12345;b=6"}},
        {"parameter section cut off the path",
         "http://h.example/abcd/def;jsessionid=1",
         {"http://h.example/abcd/def;jsessionid=1", "h.example", "/abcd/def"}},
        {"stop word alone", "display", {}},
        {"too short", "abcd", {}},
        {"tabs and line breaks vanish from the parts",
         "https://h.exa\tmple/abcdefghi",
         {"https://h.exa\tmple/abcdefghi", "h.example", "/abcdefghi"}},
        {"stop word value", "https://h.example/?s=google", {"https://h.example/?s=google", "h.example", "s=google"}},
        {"no //: the host is path", "ads.example.com/abc", {"ads.example.com/abc"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t = trace::derive_terms(c.url);
        EXPECT_EQ(t.terms, c.terms);
        EXPECT_EQ(t.parse_error.has_value(), c.parse_error);
    }
}

TEST(TraceTerms, TrimsUnicodeWhiteSpaceAtBothEnds) {
    const struct {
        const char* input;
        const char* trimmed;
    } cases[] = {
        {"  a b  ", "a b"},
        {"\u3000https://ad.example/x\u3000", "https://ad.example/x"},
        {"\u00a0https://ad.example/x", "https://ad.example/x"},
        {"\u1680\u2000\u200a\u202f\u205f\u2029x\u2028\u0085\x1c\v\f", "x"},
        {"\u200bx\ufeff", "\u200bx\ufeff"},  // zero-width space and BOM are no white space
        {"x\u00a0y", "x\u00a0y"},            // inside stays
        {"\u3000\u3000", ""},
        {"\xa0x\xa0", "\xa0x\xa0"},  // a lone continuation byte is no U+00A0
        {"\xe3\x80x", "\xe3\x80x"},  // a cut-off U+3000 neither
        {"x\xe3\x80", "x\xe3\x80"},
        {"\xc2\xa0\xc2", "\xc2"},
        {"\xe3\x80\x80\xe3\x80\x80\xe3\x80", "\xe3\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(trace::trim_white_space(c.input), c.trimmed);
    }
}

TEST(TraceTerms, LoggedListQuotesAndEscapes) {
    EXPECT_EQ(trace::format_term_list({}), "[]");
    EXPECT_EQ(trace::format_term_list({"abcde", "it's", "a\\b\n\x01"}), "['abcde', 'it\\'s', 'a\\\\b\\n\\x01']");
}

TEST(TraceTerms, HugeAndHostileInputStaysBounded) {
    std::string huge = "https://h.example/?";
    for (int i = 0; i < 200000; ++i) huge += "k" + std::to_string(i) + "=v%" + (i % 2 ? "zz" : "41") + "&";
    const auto t = trace::derive_terms(huge);
    EXPECT_FALSE(t.terms.empty());
    EXPECT_EQ(t.terms[0].size(), text::to_lower(huge).size());
    const std::string controls("\x01\x02http://\x7f[x]/\xff\xfe", 14);
    EXPECT_NO_THROW(trace::derive_terms(controls));
}

TEST(StreamSearch, ChunkBordersNeverHideATerm) {
    TempDir t;
    // Long enough ASCII runs for the sixteen-byte paths; a Kelvin sign whose
    // lower case is plain "k".
    const std::string content =
        "head \r\nLINE\rtwo 광고 ÀBC \xff\xfe bro\xffken http://Ads.Example/Pop?x=1 tail\r\n\r\nΣ end "
        "\xE2\x84\xAA\x65lvin SCALE then A LONG PLAIN ASCII RUN\r\xff\xfe\nlast line";
    write_file(t.path() / "f.js", content);
    const Strings terms = {"line\ntwo", "광고 àbc", "broken",       "http://ads.example/pop?x=1", "\n\nσ end",
                           "absent",    "\r",       "kelvin scale", "a long plain ascii run",     "run\nlast",
                           "run\n\n"};
    const std::string whole = text::to_lower(text::normalize_newlines(text::sanitize(content, text::Invalid::Drop)));
    std::vector<bool> expected;
    for (const auto& term : terms) expected.push_back(whole.find(term) != std::string::npos);
    for (std::size_t chunk = 1; chunk <= content.size() + 1; ++chunk) {
        const auto got = trace::find_terms_in_file(t.path() / "f.js", terms, chunk);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, expected) << "chunk size " << chunk;
    }
    EXPECT_FALSE(trace::find_terms_in_file(t.path() / "missing.js", terms).has_value());
    EXPECT_FALSE(trace::find_terms_in_file(t.path(), terms).has_value());
}

namespace {

// What a whole-file read finds: the reference the streamed search must equal.
std::vector<bool> found_in_whole(const std::string& content, const Strings& terms) {
    const std::string whole = text::to_lower(text::normalize_newlines(text::sanitize(content, text::Invalid::Drop)));
    std::vector<bool> found;
    for (const auto& term : terms) found.push_back(whole.find(term) != std::string::npos);
    return found;
}

}  // namespace

TEST(StreamSearch, LargeFilesCutIntoPiecesFindWhatOnePassFinds) {
    // Many short lines of mixed text; terms that cross line feeds, and so
    // the places where a file is cut.
    std::string content;
    const char* parts[] = {"alpha ", "BETA\n",   "감마 ", "\r\n",  "ΣΣ.\n", "\xff",
                           "d\xC3",  "\xA9lta ", "\r",    "eps\n", "Ω"};
    unsigned seed = 12345;
    while (content.size() < 6000) {
        seed = seed * 1103515245u + 12345u;
        content += parts[(seed >> 16) % std::size(parts)];
    }
    content += "needle across\nlines at the end";
    TempDir t;
    write_file(t.path() / "big.js", content);
    const Strings terms = {"beta\n감마", "needle across\nlines", "\neps\nω", "σς.\n", "délta", "\n\nalpha", "nowhere"};
    const auto expected = found_in_whole(content, terms);
    for (const std::uint64_t split : {7u, 40u, 333u, 2999u}) {
        for (const unsigned threads : {1u, 2u, 3u}) {
            trace::SearchOptions options;
            options.threads = threads;
            options.split_bytes = split;
            options.chunk_size = 29;
            const auto got = trace::find_terms_in_files({(t.path() / "big.js").native()}, terms, options);
            ASSERT_EQ(got.size(), 1u);
            ASSERT_TRUE(got[0].has_value());
            EXPECT_EQ(*got[0], expected) << "pieces of " << split << " bytes, " << threads << " threads";
        }
    }
}

TEST(StreamSearch, ManyFilesKeepTheirOrderAndAFileListedTwiceAgrees) {
    TempDir t;
    std::vector<std::filesystem::path::string_type> files;
    std::vector<std::vector<bool>> expected;
    const Strings terms = {"first-term", "second-term"};
    for (int i = 0; i < 60; ++i) {
        const std::string body = std::string(i % 3 == 0 ? "FIRST-TERM " : "") + (i % 4 == 0 ? "second-term" : "none");
        write_file(t.path() / ("f" + std::to_string(i) + ".js"), body);
        files.push_back((t.path() / ("f" + std::to_string(i) + ".js")).native());
        expected.push_back(found_in_whole(body, terms));
    }
    files.push_back(files[3]);  // the same folder reached twice
    expected.push_back(expected[3]);
    files.push_back((t.path() / "missing.js").native());
    files.push_back(t.path().native());  // a folder is not a file
    const auto got = trace::find_terms_in_files(files, terms, {.threads = 2});
    ASSERT_EQ(got.size(), files.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(got[i].has_value()) << i;
        EXPECT_EQ(*got[i], expected[i]) << i;
    }
    EXPECT_FALSE(got[files.size() - 2].has_value());
    EXPECT_FALSE(got[files.size() - 1].has_value());
    EXPECT_TRUE(trace::find_terms_in_files({}, terms).empty());
}

TEST(StreamSearch, TermsHeldInOtherTermsAreFoundWhereverTheyFall) {
    // The address holds its host and its query values: a term that holds
    // another is looked for only once the inner one is seen, so its place
    // may begin before that inner place, across chunk borders, and in any
    // piece of a file cut for several threads.
    const Strings terms = {"https://pop.example/c?sdid=qq77&mv=x",
                           "pop.example",
                           "sdid=qq77",
                           "qq77",
                           "mv=x",
                           "qq77&mv",
                           "sdid=qq77",
                           "absent sdid=qq77"};
    const std::string contents[] = {
        "x HTTPS://POP.EXAMPLE/C?SDID=QQ77&MV=X y",
        "qq77 alone, then sdid=qq77 later, then https://pop.example/c?sdid=qq77&mv=x",
        "mv=x first\nthen pop.example\r\nthen QQ77&MV and no whole address",
        "sdid=qq",
        std::string(3000, 'a') + "\nsdid=q\xffq77 " + std::string(5000, 'b') + "\nhttps://pop.example/c?sdid=qq77&mv=x",
    };
    TempDir t;
    int n = 0;
    for (const std::string& content : contents) {
        SCOPED_TRACE(n);
        const auto file = t.path() / ("n" + std::to_string(n++) + ".js");
        write_file(file, content);
        const auto expected = found_in_whole(content, terms);
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{5}, std::size_t{17}, std::size_t{64 << 10}}) {
            const auto got = trace::find_terms_in_file(file, terms, chunk);
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, expected) << "chunk size " << chunk;
        }
        for (const std::uint64_t split : {40u, 1000u}) {
            trace::SearchOptions options;
            options.threads = 2;
            options.split_bytes = split;
            options.chunk_size = 23;
            const auto got = trace::find_terms_in_files({file.native()}, terms, options);
            ASSERT_TRUE(got[0].has_value());
            EXPECT_EQ(*got[0], expected) << "pieces of " << split << " bytes";
        }
    }
}

TEST(StreamSearch, TermsWhosePairIsEverywhereAreStillFound) {
    // Each term is first looked for by one pair of its bytes; where that pair
    // is all over the text ("mp" in "example"), the search moves on to
    // another pair. Whichever pair it checks, it finds what the whole text
    // holds, wherever the term falls.
    const Strings terms = {"/landing/campaign", "example.org/x1", "absent/campaign", "zq"};
    std::string busy;
    for (int i = 0; i < 4000; ++i) busy += i % 7 == 0 ? "https://cdn.EXAMPLE.org/lib.js\r\n" : "example camp ";
    const std::string contents[] = {
        busy + "/LANDING/CAMPAIGN example.org/x1 zq",
        "/landing/campaign " + busy + " example.org/x1",
        busy.substr(0, 9000) + "/landing/campaign" + busy + "example.org/x",
    };
    TempDir t;
    int n = 0;
    for (const std::string& content : contents) {
        SCOPED_TRACE(n);
        const auto file = t.path() / ("b" + std::to_string(n++) + ".js");
        write_file(file, content);
        const auto expected = found_in_whole(content, terms);
        for (const std::size_t chunk : {std::size_t{97}, std::size_t{4096}, std::size_t{256 << 10}}) {
            const auto got = trace::find_terms_in_file(file, terms, chunk);
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, expected) << "chunk size " << chunk;
        }
    }
    // One reader goes from file to file with the pairs it chose.
    const auto all = trace::find_terms_in_files(
        {(t.path() / "b0.js").native(), (t.path() / "b1.js").native(), (t.path() / "b2.js").native()}, terms,
        {.threads = 1});
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(all[i].has_value());
        EXPECT_EQ(*all[i], found_in_whole(contents[i], terms)) << i;
    }
}

#ifndef _WIN32
TEST(StreamSearch, PipeAmongTheFilesIsSkippedWithoutWaiting) {
    // A pipe with no writer where a script should be: opening it for reading
    // must not wait, and it counts as a file that cannot be read.
    TempDir t;
    ASSERT_EQ(::mkfifo((t.path() / "pipe.js").c_str(), 0600), 0);
    write_file(t.path() / "a.js", "needle");
    const Strings terms = {"needle"};
    const auto got =
        trace::find_terms_in_files({(t.path() / "pipe.js").native(), (t.path() / "a.js").native()}, terms, {});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_FALSE(got[0].has_value());
    ASSERT_TRUE(got[1].has_value());
    EXPECT_EQ(*got[1], std::vector<bool>{true});
    EXPECT_FALSE(trace::find_terms_in_file(t.path() / "pipe.js", terms).has_value());
}
#endif

TEST(StreamSearch, SigmaBeforeAMegabyteOfMarksIsDecidedWithoutHoldingIt) {
    // Whatever the piece size, the sigma is settled after a megabyte of
    // case-ignorable dots, so the text held back never grows past that.
    std::string content = "xΣ" + std::string((std::size_t{1} << 20) + 10, '.') + "b";
    TempDir t;
    write_file(t.path() / "s.js", content);
    const Strings terms = {"xς.", "xσ."};
    for (const std::size_t chunk : {std::size_t{1} << 16, std::size_t{1} << 20, std::size_t{3} << 20}) {
        const auto got = trace::find_terms_in_file(t.path() / "s.js", terms, chunk);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, (std::vector<bool>{true, false})) << chunk;
    }
    // Within the bound the next letter decides, as in the whole text.
    content = "xΣ" + std::string(5000, '.') + "b";
    write_file(t.path() / "s.js", content);
    const auto got = trace::find_terms_in_file(t.path() / "s.js", terms, 64);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, found_in_whole(content, terms));
    EXPECT_EQ(*got, (std::vector<bool>{false, true}));
}

namespace {

const std::string kLocal = "C:\\Users\\kim\\AppData\\Local";
const std::string kExt = kLocal + "\\Google\\Chrome\\User Data\\Default\\Extensions";

struct TraceFixture : EngineFixture {
    TraceFixture() {
        use_user_env();
        std::filesystem::create_directories(on_c(kLocal + "\\Google\\Chrome\\User Data\\Default"));
    }
};

}  // namespace

TEST(Trace, EmptyInputDoesNothing) {
    for (const char* input : {"", "   ", "\t\r\n", "\u3000", "\u00a0\u2003\u2028\x1f\u0085"}) {
        TraceFixture f;
        EXPECT_TRUE(f.scanner().trace_and_diagnose_url(input).empty());
        EXPECT_TRUE(f.logs().empty());
        EXPECT_TRUE(f.fake->scripts().empty());
    }
}

TEST(Trace, NoTermsStillRunsEveryStep) {
    TraceFixture f;
    EXPECT_TRUE(f.scanner().trace_and_diagnose_url("  display ").empty());
    EXPECT_EQ(
        f.logs(),
        (Strings{"🔗 [광고 URL 역추적 진단 시작] 타겟 URL: display", "🔍 역추적 검색 정밀 키워드 벡터: []",
                 "🔎 [1/8] 작업 스케줄러 전체 XML & 인자 역추적 수색 중...",
                 "🔎 [2/8] 웨일/크롬/엣지 확장 프로그램 소스 코드 역추적 수색 중...",
                 "🔎 [3/8] 브라우저 바로가기 변조 역추적 수색 중...",
                 "🔎 [4/8] 레지스트리 자동 실행 항목 역추적 수색 중...", "🔎 [5/8] 활성 프로세스 인자 역추적 수색 중...",
                 "🔎 [6/8] 브라우저 시작 페이지/검색 엔진 역추적 수색 중...",
                 "🔎 [7/8] AppData/Temp 상주 스크립트 역추적 수색 중...",
                 "🔎 [8/8] 브라우저 방문 기록(History) 경로 역추적 수색 중...",
                 "=== 🔗 URL 역추적 진단 완료: 총 0개 원인 요인 색출 성공 ==="}));
}

TEST(Trace, AddressPastedWithUnicodeSpacesKeepsItsScheme) {
    TraceFixture f;
    f.scanner().trace_and_diagnose_url("\u00a0\u3000https://pop.adnet.example/landing/offer\u3000\u00a0");
    ASSERT_GE(f.logs().size(), 2u);
    EXPECT_EQ(f.logs()[0], "🔗 [광고 URL 역추적 진단 시작] 타겟 URL: https://pop.adnet.example/landing/offer");
    EXPECT_EQ(f.logs()[1],
              "🔍 역추적 검색 정밀 키워드 벡터: ['https://pop.adnet.example/landing/offer', "
              "'pop.adnet.example', '/landing/offer']");
}

TEST(Trace, StepsFindTheirFindingsWithRunningIds) {
    TraceFixture f;
    const std::string url = "https://pop.adnet.example/landing/offer?sdid=zz99yy";
    // Terms: the whole address, "pop.adnet.example", "/landing/offer", "sdid=zz99yy", "zz99yy".
    f.fake->powershell = [](const std::string& cmd) -> ProcessOutput {
        if (cmd.find(scripts::kTraceScheduledTasks) != std::string::npos) {
            const Json tasks = Json::array(
                {Json{{"TaskName", "Two"},
                      {"TaskPath", "\\"},
                      {"Actions",
                       Json::array({Json{{"Execute", "mshta.exe"},
                                         {"Arguments", "https://pop.adnet.example/landing/offer?sdid=zz99yy"}},
                                    Json{{"Execute", "Clean.exe"}, {"Arguments", nullptr}}})}},
                 Json{{"TaskName", "Com"}, {"TaskPath", "\\V\\"}, {"Actions", Json{{"Execute", nullptr}}}}});
            return {true, {}, 0, tasks.dump()};
        }
        if (cmd.find("ConvertFrom-Json") != std::string::npos)
            return {true,
                    {},
                    0,
                    Json{{"Path", "C:\\Users\\kim\\Desktop\\Chrome.lnk"},
                         {"TargetPath", "C:\\chrome.exe"},
                         {"Arguments", "https://POP.adnet.example/x"}}
                        .dump()};
        if (cmd.find(scripts::kListProcesses) != std::string::npos)
            return {true,
                    {},
                    0,
                    Json{{"ProcessId", 9}, {"Name", "msedge.exe"}, {"CommandLine", "about:blank sdid=zz99yy"}}.dump()};
        return {true, {}, 1, {}};
    };
    write_file(f.on_c("C:\\Users\\kim\\Desktop\\Chrome.lnk"), "L");
    f.fake->registry["HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"] = {
        {"Desktop", kRegExpandSz, "%USERPROFILE%\\Desktop"}};
    f.fake->registry["HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"] = {
        {"Other", kRegSz, "cmd /c start https://elsewhere.example"},
        {"Pop", kRegSz, "cmd /c start https://pop.adnet.example"}};
    write_file(f.on_c(kExt + "\\abcdef\\1.0\\bg.js"), "fetch('HTTPS://POP.ADNET.EXAMPLE/landing/offer')");
    write_file(f.on_c(kExt + "\\abcdef\\1.0\\lib\\x.json"), "{\"id\": \"zz99yy\"}");
    write_file(f.on_c(kExt + "\\abcdef\\1.0\\readme.txt"), "pop.adnet.example");
    write_file(f.on_c(kExt + "\\abcdef\\top.html"), "pop.adnet.example");
    write_file(f.on_c(kExt + "\\stray.js"), "pop.adnet.example");
    write_file(f.on_c(kLocal + "\\Temp\\run.VBS"),
               "CreateObject(\"x\").Run \"https://pop.adnet.example/landing/offer?sdid=zz99yy\"");
    write_file(f.on_c(kLocal + "\\Temp\\clean.bat"), "echo hi");

    const auto found = f.scanner().trace_and_diagnose_url(url);
    std::vector<std::string> ids;
    for (const auto& t : found) ids.push_back(t.item_id);
    ASSERT_EQ(found.size(), 10u) << ::testing::PrintToString(ids);

    const ThreatItem& task = found[0];
    EXPECT_EQ(task.item_id, "url_task_1");
    EXPECT_EQ(task.command, "clean.exe ");  // the last action, matched or not, untrimmed
    EXPECT_EQ(task.location, "\\Two");
    EXPECT_EQ(task.reason, "팝업 URL 연관 스케줄러: 스케줄러 실행 인자 내 키워드 '" + url +
                               "' 일치, 스케줄러 실행 인자 내 키워드 "
                               "'pop.adnet.example' 일치, 스케줄러 실행 인자 내 키워드 '/landing/offer' 일치, 스케줄러 "
                               "실행 인자 내 키워드 "
                               "'sdid=zz99yy' 일치, 스케줄러 실행 인자 내 키워드 'zz99yy' 일치");

    // Extension files, numbered in walk order after the task.
    std::map<std::string, const ThreatItem*> by_file;
    for (const auto& t : found)
        if (t.category == "Browser Extension") by_file[t.raw_data["file"]] = &t;
    ASSERT_EQ(by_file.size(), 4u);
    const auto& bg = *by_file.at(kExt + "\\abcdef\\1.0\\bg.js");
    EXPECT_EQ(bg.name, "[Google Chrome 확장프로그램 적발] abcdef");
    EXPECT_EQ(bg.command, "파일: bg.js (매칭: pop.adnet.example, /landing/offer)");
    EXPECT_EQ(bg.reason, "광고 URL 키워드 'pop.adnet.example'를 호출하는 브라우저 확장 프로그램 소스 발견");
    EXPECT_EQ(bg.raw_data["ext_root"], kExt + "\\abcdef");
    EXPECT_EQ(bg.raw_data["ext_path"], kExt + "\\abcdef\\1.0");
    EXPECT_EQ(by_file.at(kExt + "\\abcdef\\1.0\\lib\\x.json")->raw_data["ext_root"], kExt + "\\abcdef\\1.0");
    EXPECT_EQ(by_file.at(kExt + "\\abcdef\\top.html")->raw_data["ext_root"], kExt + "\\abcdef");  // never Extensions
    EXPECT_EQ(by_file.at(kExt + "\\stray.js")->raw_data["ext_root"], "");
    EXPECT_EQ(by_file.at(kExt + "\\stray.js")->raw_data["ext_path"], "");
    for (std::size_t i = 1; i <= 4; ++i) EXPECT_EQ(found[i].item_id, "url_ext_" + std::to_string(i + 1));

    const ThreatItem& lnk = found[5];
    EXPECT_EQ(lnk.item_id, "shortcut_1");
    EXPECT_EQ(lnk.name, "[URL 역추적 적발] 브라우저 바로가기 변조: Chrome.lnk");
    EXPECT_EQ(
        lnk.reason,
        "광고 URL 키워드 'pop.adnet.example' 직접 주입됨 (브라우저 바로가기 실행 시 특정 광고 사이트 자동 접속 변조)");
    const ThreatItem& reg = found[6];
    EXPECT_EQ(reg.item_id, "reg_2");  // the detector's own id
    EXPECT_EQ(reg.reason.rfind("광고 URL 키워드 'pop.adnet.example' 포함 (", 0), 0u);
    const ThreatItem& proc = found[7];
    EXPECT_EQ(proc.reason, "광고 URL 키워드 'sdid=zz99yy' 실행 중 (about:blank 백그라운드 반복 팝업 프로세스)");

    // TEMP and LOCALAPPDATA\Temp are one folder: the script twice, new ids.
    EXPECT_EQ(found[8].item_id, "url_script_9");
    EXPECT_EQ(found[9].item_id, "url_script_10");
    EXPECT_EQ(found[9].location, kLocal + "\\Temp\\run.VBS");
    EXPECT_EQ(found[9].reason, "광고 URL 호출 스크립트 파일 발견 (매칭: " + url +
                                   ", pop.adnet.example, /landing/offer, sdid=zz99yy, zz99yy)");
    EXPECT_EQ(f.logs().back(), "=== 🔗 URL 역추적 진단 완료: 총 10개 원인 요인 색출 성공 ===");
}

TEST(Trace, TempReachedByTwoSpellingsReportsEachSpelling) {
    TraceFixture f;
    f.fake->env["TEMP"] = kLocal + "\\Temp\\.";
    write_file(f.on_c(kLocal + "\\Temp\\deep\\a.js"), "open('https://pop.twice.example/')");
    write_file(f.on_c(kLocal + "\\Temp\\clean.js"), "nothing here");
    const auto found = f.scanner().trace_and_diagnose_url("pop.twice.example");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].location, kLocal + "\\Temp\\.\\deep\\a.js");
    EXPECT_EQ(found[1].location, kLocal + "\\Temp\\deep\\a.js");
    EXPECT_EQ(found[1].raw_data["file_path"], kLocal + "\\Temp\\deep\\a.js");
    EXPECT_EQ(found[1].item_id, "url_script_2");
    EXPECT_EQ(found[1].reason, "광고 URL 호출 스크립트 파일 발견 (매칭: pop.twice.example)");
}

TEST(Trace, ParseErrorIsLoggedAndTheWholeTextStillSearched) {
    TraceFixture f;
    write_file(f.on_c(kLocal + "\\Temp\\a.js"), "go http://[::1/zzz now");
    const auto found = f.scanner().trace_and_diagnose_url("http://[::1/zzz");
    ASSERT_EQ(found.size(), 2u);
    const auto logs = f.logs();
    EXPECT_EQ(logs[1].rfind("URL 파싱 오류 (기본 텍스트 검색으로 대체): ", 0), 0u);
    EXPECT_EQ(logs[2], "🔍 역추적 검색 정밀 키워드 벡터: ['http://[::1/zzz']");
}

TEST(Trace, TaskFullNameAlwaysPutsABackslashAfterThePath) {
    const std::pair<Json, std::string> cases[] = {{Json(""), "\\T"},
                                                  {Json(nullptr), "\\T"},
                                                  {Json("\\A"), "\\A\\T"},
                                                  {Json("\\A\\"), "\\A\\T"},
                                                  {Json("\\\\A\\\\"), "\\A\\T"}};
    for (const auto& [path, expected] : cases) {
        TraceFixture f;
        f.fake->powershell = [path = path](const std::string& cmd) -> ProcessOutput {
            if (cmd.find(scripts::kTraceScheduledTasks) == std::string::npos) return {true, {}, 1, {}};
            Json t = {{"TaskName", "T"},
                      {"Actions", Json{{"Execute", "x.exe"}, {"Arguments", "https://pop.example/z"}}}};
            t["TaskPath"] = path;
            return {true, {}, 0, t.dump()};
        };
        const auto found = f.scanner().trace_and_diagnose_url("https://pop.example/z");
        ASSERT_FALSE(found.empty()) << path.dump();
        EXPECT_EQ(found[0].location, expected) << path.dump();
    }
}
