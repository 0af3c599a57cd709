// The write helpers every change goes through, on both systems: a target is
// replaced whole or not at all and keeps its mode, names are taken only by
// calls that refuse to replace, copies and removals never follow a link,
// names are cut to what the file system takes, errors carry the system's
// own message, and the purge lock excludes a second holder.

#include "support/EngineFixture.h"
#include "text/Files.h"
#include "text/FolderLock.h"
#include "text/NativeName.h"
#include "text/ReadFile.h"
#include "text/Utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <optional>
#include <thread>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#endif

using namespace orvane;
using namespace orvane::testing;

namespace {

std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        out.push_back(text::from_native_name(e.path().filename()));
    std::sort(out.begin(), out.end());
    return out;
}

std::string hangul(std::size_t chars) {
    std::string s;
    for (std::size_t i = 0; i < chars; ++i) s += "가";
    return s;
}

std::size_t units(const std::string& name) { return text::to_native_path(name).native().size(); }

bool running_under_wine() {
#ifdef _WIN32
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
    return false;
#endif
}

}  // namespace

TEST(FileWrites, ReplaceIsWholeAndLeavesNothingBeside) {
    TempDir tmp;
    const auto target = tmp.path() / "Preferences";
    write_file(target, "old");
#ifndef _WIN32
    ::chmod(target.c_str(), 0600);
#endif
    text::replace_file_contents(target, "new content");
    EXPECT_EQ(read_file(target), "new content");
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"Preferences"});
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);  // a private file stays private

    // A link in the target's place is neither replaced nor written through.
    write_file(tmp.path() / "elsewhere", "keep");
    std::filesystem::create_symlink(tmp.path() / "elsewhere", tmp.path() / "linked");
    EXPECT_THROW(text::replace_file_contents(tmp.path() / "linked", "x"), text::FileError);
    EXPECT_EQ(read_file(tmp.path() / "elsewhere"), "keep");
    EXPECT_TRUE(std::filesystem::is_symlink(tmp.path() / "linked"));
#endif

    // A writer that opens the new file by its name, as libraries do.
    text::replace_file_with(target, [](const std::filesystem::path& temporary) {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << "written by name";
        if (!out.flush()) throw std::runtime_error("the writer could not open " + temporary.string());
    });
    EXPECT_EQ(read_file(target), "written by name");
    EXPECT_THROW(
        text::replace_file_with(target, [](const std::filesystem::path&) { throw text::FileError("x", "y", 5); }),
        text::FileError);
    EXPECT_EQ(read_file(target), "written by name");
    std::vector<std::string> left = names_in(tmp.path());
    left.erase(
        std::remove_if(left.begin(), left.end(), [](const std::string& n) { return n.rfind(".orvane-", 0) != 0; }),
        left.end());
    EXPECT_EQ(left, std::vector<std::string>{}) << "a failed writer leaves nothing beside";

    // A path written with a separator at its end is the same path, short
    // and relative ones too.
    write_file(tmp.path() / "folder" / "f.js", "x");
    struct InFolder {  // the working folder comes back however the calls end
        std::filesystem::path was = std::filesystem::current_path();
        explicit InFolder(const std::filesystem::path& p) { std::filesystem::current_path(p); }
        ~InFolder() { std::filesystem::current_path(was); }
    };
    std::string copied;
    text::RemoveOutcome removed;
    {
        const InFolder here(tmp.path());
        const std::string sep(1, static_cast<char>(std::filesystem::path::preferred_separator));
        text::copy_tree_no_follow("folder" + sep, "copy");
        copied = read_file(tmp.path() / "copy" / "f.js");
        removed = text::remove_tree_no_follow("copy" + sep);
    }
    EXPECT_EQ(copied, "x");
    EXPECT_EQ(removed.error, 0) << removed.reason;
    EXPECT_FALSE(text::exists_no_follow(tmp.path() / "copy"));
}

#ifdef _WIN32
// A rewrite whose rename is refused (the target held open by a program
// that shares nothing) leaves the old file whole, read-only as it was, and
// no new file beside it.
TEST(FileWrites, ARefusedRewriteLeavesTheReadOnlyTargetAsItWas) {
    TempDir tmp;
    const auto target = tmp.path() / "hosts";
    write_file(target, "old");
    ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
    HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::string what;
    try {
        text::replace_file_contents(target, "new");
    } catch (const text::FileError& e) {
        what = e.what();
    }
    CloseHandle(held);
    EXPECT_NE(what.find("cannot replace"), std::string::npos) << what;
    EXPECT_EQ(read_file(target), "old");
    EXPECT_NE(GetFileAttributesW(target.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"hosts"});
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
}
#endif

TEST(FileWrites, NamesAreTakenOnlyByCallsThatRefuseToReplace) {
    TempDir tmp;
    const auto taken = tmp.path() / "backup.json";
    write_file(taken, "first");
    EXPECT_FALSE(text::try_write_new_file(taken, "second"));
    EXPECT_THROW(text::write_new_file(taken, "second"), text::FileError);
    EXPECT_TRUE(text::try_write_new_file(tmp.path() / "backup (2).json", "second"));
    EXPECT_EQ(read_file(taken), "first");
    EXPECT_EQ(read_file(tmp.path() / "backup (2).json"), "second");

    write_file(tmp.path() / "a", "A");
    EXPECT_TRUE(text::is_name_taken(text::rename_no_replace(tmp.path() / "a", taken)));
    EXPECT_EQ(read_file(tmp.path() / "a"), "A");
    EXPECT_EQ(text::rename_no_replace(tmp.path() / "a", tmp.path() / "b"), 0);
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"b", "backup (2).json", "backup.json"}));
}

TEST(FileWrites, ErrorsCarryTheSystemsOwnMessage) {
    TempDir tmp;
    write_file(tmp.path() / "file", "x");
    // A path through a file: "Not a directory" here, "path not found" on Windows.
    try {
        text::write_new_file(tmp.path() / "file" / "backup.json", "x");
        FAIL() << "no error";
    } catch (const text::FileError& e) {
        EXPECT_NE(e.code(), 0);
        EXPECT_NE(std::string(e.what()).find(text::system_error_text(e.code())), std::string::npos) << e.what();
#ifndef _WIN32
        EXPECT_EQ(e.code(), ENOTDIR) << e.what();
        EXPECT_NE(std::string(e.what()).find("Not a directory"), std::string::npos) << e.what();
#endif
    }
    EXPECT_EQ(read_file(tmp.path() / "file"), "x");
#ifndef _WIN32
    EXPECT_EQ(text::system_error_text(ENOSPC), "No space left on device");
#endif
}

TEST(FileWrites, CopiesAndRemovalsNeverFollowLinks) {
    TempDir tmp;
    const auto outside = tmp.path() / "outside";
    write_file(outside / "precious.txt", "host file");
    const auto ext = tmp.path() / "ext";
    write_file(ext / "1.0" / "bg.js", "payload");
#ifndef _WIN32
    std::filesystem::create_directory_symlink("/", ext / "root");  // a copy that followed it would copy the host
    std::filesystem::create_directory_symlink(outside, ext / "1.0" / "up");
    std::filesystem::create_symlink("../../outside/precious.txt", ext / "1.0" / "file-link");
#endif
    const auto copy = tmp.path() / "quarantine";
    text::copy_tree_no_follow(ext, copy);
    EXPECT_EQ(read_file(copy / "1.0" / "bg.js"), "payload");
#ifndef _WIN32
    EXPECT_TRUE(std::filesystem::is_symlink(copy / "root"));
    EXPECT_EQ(std::filesystem::read_symlink(copy / "root"), "/");
    EXPECT_TRUE(std::filesystem::is_symlink(copy / "1.0" / "up"));
    EXPECT_EQ(std::filesystem::read_symlink(copy / "1.0" / "file-link"), "../../outside/precious.txt");
#endif
    EXPECT_THROW(text::copy_tree_no_follow(ext, copy), text::FileError);  // never into an existing name

    const text::RemoveOutcome removed = text::remove_tree_no_follow(ext);
    EXPECT_EQ(removed.error, 0);
    EXPECT_FALSE(text::exists_no_follow(ext));
    EXPECT_EQ(read_file(outside / "precious.txt"), "host file");
    EXPECT_EQ(text::remove_tree_no_follow(ext).error, 0);  // already gone: nothing to do
}

#ifdef _WIN32
// A junction or symbolic link to a folder inside an extension: the copy
// that a move across volumes falls back to refuses rather than copy what
// the link leads to, and a removal takes the link, never its target.
TEST(FileWrites, AFolderLinkInsideAFolderIsNeverFollowed) {
    TempDir tmp;
    const auto outside = tmp.path() / "outside";
    write_file(outside / "precious.txt", "host file");
    const auto ext = tmp.path() / "ext";
    write_file(ext / "1.0" / "bg.js", "payload");
    const auto link = ext / "1.0" / "up";
    // Wine 8 answers CreateSymbolicLinkW with success yet makes nothing, and
    // refuses junctions: only a link that really is there is tested.
    const BOOL made = CreateSymbolicLinkW(link.c_str(), outside.c_str(),
                                          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    const DWORD attrs = GetFileAttributesW(link.c_str());
    if (!made || attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "this system makes no folder link here (CreateSymbolicLinkW gave " << made
                     << ", the link's attributes " << attrs << ")";

    const auto copy = tmp.path() / "quarantine";
    EXPECT_THROW(text::copy_tree_no_follow(ext, copy), text::FileError);
    EXPECT_FALSE(text::exists_no_follow(copy)) << "a refused copy leaves nothing behind";

    const text::RemoveOutcome removed = text::remove_tree_no_follow(ext);
    EXPECT_EQ(removed.error, 0);
    EXPECT_FALSE(text::exists_no_follow(ext));
    EXPECT_EQ(read_file(outside / "precious.txt"), "host file");
}

// Wine shows a Linux symbolic link as the folder or file it leads to and
// follows it wherever a program opens it: under Wine the link is found by
// the system's own name for what was opened, and every copy, removal and
// rewrite through it is refused, the files it leads to unchanged.
TEST(FileWrites, UnderWineALinuxLinkInsideATreeIsRefused) {
    if (!running_under_wine()) GTEST_SKIP() << "Linux links exist only under Wine";
    using UnixName = char*(CDECL*)(LPCWSTR);
    const auto unix_name = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    ASSERT_NE(unix_name, nullptr);
    const auto make_link = [&](const std::filesystem::path& to, const std::filesystem::path& at) {
        // Wine starts a Linux program as it would a Windows one.
        const std::string target = unix_name(to.lexically_normal().make_preferred().c_str());
        const std::string link = unix_name(at.lexically_normal().make_preferred().c_str());
        // Arguments reach a Linux program split at blanks, quotes and all.
        ASSERT_EQ((target + link).find_first_of(" \"\t"), std::string::npos) << target << " " << link;
        std::wstring command =
            L"ln -s " + text::to_native_path(target).native() + L" " + text::to_native_path(link).native();
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(
            CreateProcessW(L"Z:\\bin\\ln", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            << GetLastError();
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        // Wine does not wait for a Linux program it started: the link is
        // waited for.
        for (int i = 0; i < 200 && GetFileAttributesW(at.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
        ASSERT_NE(GetFileAttributesW(at.c_str()), INVALID_FILE_ATTRIBUTES) << "no link was made at " << at.string();
    };
    struct Case {
        const char* what;
        const char* link;  // below the tree "ext"
        bool to_folder;
    };
    const Case cases[] = {{"a link to a folder", "1.0/up", true}, {"a link to a file", "1.0/bg.js.lnk", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const auto outside = tmp.path() / "outside";
        write_file(outside / "precious.txt", "host file");
        const auto ext = tmp.path() / "ext";
        write_file(ext / "1.0" / "bg.js", "payload");
        make_link(c.to_folder ? outside : outside / "precious.txt", ext / c.link);

        EXPECT_THROW(text::copy_tree_no_follow(ext, tmp.path() / "copy"), text::FileError);
        EXPECT_FALSE(text::exists_no_follow(tmp.path() / "copy"));
        const text::RemoveOutcome removed = text::remove_tree_no_follow(ext);
        EXPECT_NE(removed.error, 0);
        EXPECT_EQ(removed.reason, "a folder on the way is a junction or link");
        if (!c.to_folder) {
            try {
                text::replace_file_contents(ext / c.link, "written through the link");
                ADD_FAILURE() << "the rewrite went through the link";
            } catch (const text::FileError& e) {
                EXPECT_NE(std::string(e.what()).find("it is a link"), std::string::npos) << e.what();
            }
        }
        EXPECT_EQ(read_file(outside / "precious.txt"), "host file");
        EXPECT_EQ(names_in(outside), std::vector<std::string>{"precious.txt"});
    }
}
#endif

// A move across volumes copies, then removes. Between the two the tree, or
// the folder that holds it, is swapped for another: the removal acts on the
// folder it opened for the copy and takes only the tree it copied, leaving
// what was swapped in as it is.
TEST(FileWrites, AMoveRemovesOnlyTheTreeItCopiedFromTheFolderItOpened) {
    struct Case {
        const char* what;
        const char* moved_away;  // renamed to "<name>.old" after the copy
        bool refused;            // whether the removal refuses
        const char* gone;        // what the removal took, relative to the temporary folder
    };
    const Case cases[] = {
        {"the tree itself swapped", "kim/Ext", true, ""},
        {"the folder holding it swapped", "kim", false, "kim.old/Ext"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        write_file(tmp.path() / "kim" / "Ext" / "1.0" / "bg.js", "copied");
        text::TreeMove move(tmp.path() / "kim" / "Ext");
        move.copy_to(tmp.path() / "copy");
        EXPECT_EQ(read_file(tmp.path() / "copy" / "1.0" / "bg.js"), "copied");
        const auto away = tmp.path() / c.moved_away;
        std::filesystem::rename(away, away.string() + ".old");
        write_file(tmp.path() / "kim" / "Ext" / "1.0" / "bg.js", "swapped in");

        const text::RemoveOutcome r = move.remove_source();
        if (!c.refused && running_under_wine()) {
            // Wine deletes a closed file by the name it was opened under,
            // which now leads to the file swapped in, and then deletes
            // nothing: the removal must say so and lose nothing.
            EXPECT_NE(r.error, 0);
            EXPECT_NE(r.reason.find("still there"), std::string::npos) << r.reason;
            EXPECT_EQ(read_file(tmp.path() / "kim.old" / "Ext" / "1.0" / "bg.js"), "copied");
        } else if (c.refused) {
            EXPECT_NE(r.error, 0);
            EXPECT_FALSE(r.removed_any);
            EXPECT_NE(r.reason.find("something else took its place"), std::string::npos) << r.reason;
            EXPECT_EQ(read_file(tmp.path() / "kim" / "Ext.old" / "1.0" / "bg.js"), "copied");
        } else {
            EXPECT_EQ(r.error, 0) << r.failed_at.string() << ": " << r.reason;
            EXPECT_TRUE(r.removed_any);
            EXPECT_FALSE(text::exists_no_follow(tmp.path() / c.gone));
        }
        EXPECT_EQ(read_file(tmp.path() / "kim" / "Ext" / "1.0" / "bg.js"), "swapped in");
    }
}

#ifdef _WIN32
// A replaced file keeps what Windows keeps with ReplaceFileW: its
// attributes (a read-only file is replaced too, and stays read-only) and its
// creation time. A copy keeps a file's attributes and times as well.
TEST(FileWrites, AReplacedOrCopiedFileKeepsItsAttributesAndTimes) {
    TempDir tmp;
    const auto hosts = tmp.path() / "etc" / "hosts";
    write_file(hosts, "0.0.0.0 ads.example\n");
    const DWORD marked = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY;
    SetFileAttributesW(hosts.c_str(), marked);
    const auto attributes = [](const std::filesystem::path& p) {
        WIN32_FILE_ATTRIBUTE_DATA d{};
        EXPECT_TRUE(GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &d)) << p.string();
        return d;
    };
    const WIN32_FILE_ATTRIBUTE_DATA before = attributes(hosts);
    if ((before.dwFileAttributes & marked) != marked)
        GTEST_SKIP() << "this file system keeps no hidden attribute (" << before.dwFileAttributes << ")";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    text::replace_file_contents(hosts, "# cleaned\n");
    EXPECT_EQ(read_file(hosts), "# cleaned\n");
    const WIN32_FILE_ATTRIBUTE_DATA after = attributes(hosts);
    EXPECT_EQ(after.dwFileAttributes & marked, marked);
    if (!running_under_wine()) {  // a Linux file system has no creation time to set
        EXPECT_EQ(CompareFileTime(&after.ftCreationTime, &before.ftCreationTime), 0);
    }
    EXPECT_EQ(names_in(hosts.parent_path()), std::vector<std::string>{"hosts"});

    text::copy_tree_no_follow(hosts.parent_path(), tmp.path() / "copy");
    const WIN32_FILE_ATTRIBUTE_DATA copied = attributes(tmp.path() / "copy" / "hosts");
    EXPECT_EQ(copied.dwFileAttributes & marked, marked);
    EXPECT_EQ(CompareFileTime(&copied.ftLastWriteTime, &after.ftLastWriteTime), 0);
    EXPECT_EQ(read_file(tmp.path() / "copy" / "hosts"), "# cleaned\n");
    // Read-only entries go too.
    EXPECT_EQ(text::remove_tree_no_follow(tmp.path() / "copy").error, 0);
    EXPECT_FALSE(text::exists_no_follow(tmp.path() / "copy"));
    SetFileAttributesW(hosts.c_str(), FILE_ATTRIBUTE_NORMAL);
}
#endif

#ifndef _WIN32
TEST(FileWrites, AFailedCopyLeavesNothingAndTheSourceStays) {
    TempDir tmp;
    const auto ext = tmp.path() / "ext";
    write_file(ext / "small.js", "s");
    write_file(ext / "big.bin", std::string(64 * 1024, 'b'));
    const auto copy = tmp.path() / "copy";
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 16 * 1024;
    setrlimit(RLIMIT_FSIZE, &limited);
    std::string what;
    try {
        text::copy_tree_no_follow(ext, copy);
    } catch (const text::FileError& e) {
        what = e.what();
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_NE(what.find("File too large"), std::string::npos) << what;
    EXPECT_FALSE(text::exists_no_follow(copy));  // no empty or cut copies
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"ext"});
    EXPECT_EQ(read_file(ext / "big.bin"), std::string(64 * 1024, 'b'));
}
#endif

TEST(FileWrites, LongNamesAreCutToFitAtWholeCharacters) {
    struct Case {
        const char* what;
        std::string name;
        std::string suffix;
        bool keep_extension;
        std::string expected_end;  // what the fitted name ends with
    };
    const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units, four bytes
    std::string emojis;
    for (int i = 0; i < 140; ++i) emojis += emoji;
    const Case cases[] = {
        {"short names stay", "run.bat", " (2)", true, "run (2).bat"},
        {"80 Hangul characters and .vbs", "20261215_090705_" + hangul(80) + ".vbs", " (12)", true, "가 (12).vbs"},
        {"300 bytes of Hangul", hangul(100) + ".vbs", "", true, "가.vbs"},
        {"a folder keeps no extension", hangul(100) + ".d", " (3)", false, " (3)"},
        {"surrogate pairs stay whole", emojis + ".js", " (2)", true, emoji + " (2).js"},
        {"an absurd extension is cut", "x." + std::string(300, 'e'), "", true, "eee"},
        {"bytes that are no UTF-8", std::string(300, '\xff') + ".vbs", "", true, "\xff.vbs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string fitted = text::fit_file_name(c.name, c.suffix, c.keep_extension);
        EXPECT_LE(units(fitted), text::kMaxNameUnits);
        ASSERT_GE(fitted.size(), c.expected_end.size());
        EXPECT_EQ(fitted.substr(fitted.size() - c.expected_end.size()), c.expected_end);
        if (c.name[0] != '\xff') {
            EXPECT_EQ(text::sanitize(fitted), fitted);  // still valid UTF-8
        }
        // A name that fits is the longest one that does: one more character would not.
        if (units(c.name + c.suffix) > text::kMaxNameUnits) {
            EXPECT_GT(units(fitted), text::kMaxNameUnits - 8);
        }
    }
}

TEST(FileWrites, TheFolderLockExcludesASecondHolderUntilReleased) {
    TempDir tmp;
    auto first = text::FolderLock::acquire(tmp.path(), std::chrono::milliseconds(0));
    ASSERT_TRUE(first.has_value());
    std::atomic<int> waits{0};
    std::optional<text::FolderLock> timed_out;
    std::thread([&] {
        timed_out = text::FolderLock::acquire(tmp.path(), std::chrono::milliseconds(100), [&] { ++waits; });
    }).join();
    EXPECT_FALSE(timed_out.has_value());
    EXPECT_EQ(waits.load(), 1);

    std::atomic<bool> got{false};
    std::thread second([&] {
        auto l = text::FolderLock::acquire(tmp.path(), std::chrono::seconds(20), [&] { ++waits; });
        got = l.has_value();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(got.load());
    first.reset();  // released: the waiter gets it
    second.join();
    EXPECT_TRUE(got.load());
    EXPECT_EQ(waits.load(), 2);
    EXPECT_THROW(text::FolderLock::acquire(tmp.path() / "missing", std::chrono::milliseconds(0)), text::FileError);
}

TEST(Clean, ALongHangulNameIsQuarantinedAndThePurgeEnds) {
    EngineFixture f;
    // 300 bytes of Hangul where names are UTF-16 (NTFS); where they are
    // bytes (Linux, and Wine on a Linux file system) the longest that fits,
    // 83 characters and .vbs. With the time stamp the quarantine name is
    // too long either way.
    std::string base = hangul(100) + ".vbs";
    write_file(f.on_c("C:\\Temp\\" + base), "payload");
    // Listed back under its own name, or this file system cannot hold it.
    std::error_code ec;
    const bool held = std::filesystem::is_directory(f.on_c("C:\\Temp"), ec) &&
                      names_in(f.on_c("C:\\Temp")) == std::vector<std::string>{base};
    std::filesystem::remove_all(f.on_c("C:\\Temp"), ec);
    if (!held) {
#ifdef _WIN32
        // Wine on a Linux file system: names are bytes below, so UTF-16
        // lengths say nothing about what fits.
        GTEST_SKIP() << "this file system cannot hold a 300-byte Hangul name";
#endif
        base = hangul(83) + ".vbs";
    }
    const std::string path = "C:\\Temp\\" + base;
    write_file(f.on_c(path), "payload");
    write_file(f.on_c("C:\\Temp2\\" + base), "payload 2");
    ThreatList findings;
    for (const char* folder : {"C:\\Temp\\", "C:\\Temp2\\"})
        findings.emplace_back("s_1", "Adware Script", "n", "l", "c", "High", "r",
                              Json{{"file_path", std::string(folder) + base}});
    const auto [count, lines] = f.scanner().clean_threats(findings);
    EXPECT_EQ(count, 2) << lines.back();
    const auto moved = names_in(f.on_c("C:\\App\\backup_logs\\quarantine"));
    ASSERT_EQ(moved.size(), 2u);
    std::vector<std::string> contents;
    for (const auto& n : moved) {
        EXPECT_LE(units(n), text::kMaxNameUnits);
        EXPECT_EQ(n.substr(n.size() - 4), ".vbs");
        EXPECT_EQ(text::sanitize(n), n);
        contents.push_back(read_file(f.on_c("C:\\App\\backup_logs\\quarantine\\" + n)));
    }
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"payload", "payload 2"}));
}

// Whole-file reads of the scanned system's files: only regular files, never
// waiting on a pipe, and never more than the limit, even when a file grows.
TEST(FileReads, OnlyRegularFilesWithinTheLimitAreRead) {
    TempDir tmp;
    write_file(tmp.path() / "small", "12345");
    write_file(tmp.path() / "empty", "");
    std::filesystem::create_directories(tmp.path() / "folder");
    struct Row {
        const char* name;
        std::uint64_t limit;
        std::optional<std::string> bytes;
        bool too_large;
    };
    const Row rows[] = {
        {"small", 5, "12345", false},         {"small", 4, std::nullopt, true},      {"empty", 0, "", false},
        {"folder", 100, std::nullopt, false}, {"missing", 100, std::nullopt, false},
    };
    for (const auto& r : rows) {
        const text::FileRead read = text::read_regular_file(tmp.path() / r.name, r.limit);
        EXPECT_EQ(read.bytes, r.bytes) << r.name << " limit " << r.limit;
        EXPECT_EQ(read.too_large, r.too_large) << r.name;
        EXPECT_EQ(read.error.empty(), r.bytes.has_value()) << r.name << ": " << read.error;
    }
    EXPECT_TRUE(text::is_regular_file(tmp.path() / "small"));
    EXPECT_FALSE(text::is_regular_file(tmp.path() / "folder"));
#ifndef _WIN32
    EXPECT_EQ(text::read_regular_file(tmp.path() / "missing").error, "No such file or directory");
    // A pipe with no writer: a blocking open would never return.
    ASSERT_EQ(::mkfifo((tmp.path() / "pipe").c_str(), 0600), 0);
    EXPECT_FALSE(text::read_regular_file(tmp.path() / "pipe").bytes.has_value());
    EXPECT_FALSE(text::is_regular_file(tmp.path() / "pipe"));
    // A device that never ends, reached through a link.
    std::filesystem::create_symlink("/dev/zero", tmp.path() / "zero");
    EXPECT_EQ(text::read_regular_file(tmp.path() / "zero").error, "not a regular file");
#else
    EXPECT_FALSE(text::read_regular_file("NUL").bytes.has_value());  // a device name
#endif
}
