// The file helpers below an anchor: every change and every read reaches its
// target by walking from the anchor without following links, so a folder
// on the way that is a link to a folder of this machine stops the change
// with a reason saying so and leaves that folder as it was. Reads check the
// type of a file before opening it (a named pipe is proved unopened by a
// writer that would wake up), and hives have a size bound.

#include "platform/offline/Hive.h"
#include "support/TempDir.h"
#include "text/Anchor.h"
#include "text/Files.h"
#include "text/ReadFile.h"

#include "PurgeHarness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

using namespace orvane;
using namespace orvane::testing;

namespace {

// A volume (the anchor) whose folder "Users/kim" is a link to "host/kim",
// a folder outside it holding the same names.
struct LinkedVolume {
    TempDir tmp;
    std::filesystem::path volume = tmp.path() / "volume";
    std::filesystem::path host = tmp.path() / "host";
    std::filesystem::path outside = tmp.path() / "elsewhere";  // not below the anchor
    text::AnchorHold anchor;
    std::map<std::string, std::string> host_before;

    LinkedVolume() {
        write_file(host / "kim" / "Ext" / "a.js", "host a");
        write_file(host / "kim" / "Ext" / "sub" / "b.js", "host b");
        write_file(host / "kim" / "Preferences", "host prefs");
        write_file(volume / "Users" / "real" / "x.txt", "volume x");
        write_file(outside / "keep.txt", "outside");
        std::filesystem::create_directory_symlink(host / "kim", volume / "Users" / "kim");
        anchor = text::hold_anchor(volume);
        host_before = fingerprint(host);
    }
    std::filesystem::path through_link(const std::string& rel) const { return volume / "Users" / "kim" / rel; }
};

struct Operation {
    const char* what;
    // Runs the change; returns the error text it gave ("" for none).
    std::function<std::string(const LinkedVolume&)> run;
};

// rename_no_replace gives an error number; ELOOP is what it gives for a
// link on the way.
std::string rename_error(int e) {
    if (e == ELOOP) return text::kLinkOnTheWay;
    return e ? std::string(std::strerror(e)) : std::string();
}

std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

std::vector<Operation> operations() {
    return {
        {"replace_file_contents",
         [](const LinkedVolume& v) {
             return error_of([&] { text::replace_file_contents(v.through_link("Preferences"), "volume prefs"); });
         }},
        {"try_write_new_file",
         [](const LinkedVolume& v) {
             return error_of([&] { text::try_write_new_file(v.through_link("new.txt"), "planted"); });
         }},
        {"rename_no_replace out of the link",
         [](const LinkedVolume& v) {
             return rename_error(text::rename_no_replace(v.through_link("Ext"), v.outside / "moved"));
         }},
        {"rename_no_replace into the link",
         [](const LinkedVolume& v) {
             return rename_error(
                 text::rename_no_replace(v.volume / "Users" / "real" / "x.txt", v.through_link("x.txt")));
         }},
        {"copy_tree_no_follow into the link",
         [](const LinkedVolume& v) {
             return error_of([&] { text::copy_tree_no_follow(v.outside, v.through_link("copied")); });
         }},
        {"remove_tree_no_follow",
         [](const LinkedVolume& v) {
             const auto r = text::remove_tree_no_follow(v.through_link("Ext"));
             return r.error ? r.reason + " " + std::strerror(r.error) : std::string();
         }},
        {"TreeMove",
         [](const LinkedVolume& v) {
             return error_of([&] {
                 text::TreeMove move(v.through_link("Ext"));
                 move.copy_to(v.outside / "copy");
                 const auto r = move.remove_source();
                 if (r.error) throw std::runtime_error(r.reason);
             });
         }},
        {"create_folders",
         [](const LinkedVolume& v) { return error_of([&] { text::create_folders(v.through_link("A/B")); }); }},
        {"read_regular_file",
         [](const LinkedVolume& v) {
             const auto r = text::read_regular_file(v.through_link("Preferences"));
             return r.bytes ? std::string() : r.error;
         }},
    };
}

TEST(AnchoredWalk, ALinkOnTheWayStopsEveryChangeAndSaysSo) {
    for (const auto& op : operations()) {
        LinkedVolume v;
        const std::string error = op.run(v);
        EXPECT_NE(error.find(text::kLinkOnTheWay), std::string::npos)
            << op.what << ": " << (error.empty() ? "it went through" : error);
        EXPECT_EQ(fingerprint(v.host), v.host_before) << op.what << " changed the folder behind the link";
        EXPECT_EQ(fingerprint(v.outside), (std::map<std::string, std::string>{{"keep.txt", "outside"}})) << op.what;
        EXPECT_EQ(text::presence_no_follow(v.through_link("Preferences")), text::Presence::unreachable) << op.what;
        EXPECT_FALSE(text::exists_no_follow(v.through_link("Preferences"))) << op.what;
    }
}

TEST(AnchoredWalk, WithoutALinkTheSameChangesAreMade) {
    TempDir tmp;
    const auto volume = tmp.path() / "volume";
    write_file(volume / "Users" / "kim" / "Preferences", "old");
    write_file(volume / "Users" / "kim" / "Ext" / "sub" / "b.js", "b");
    const auto anchor = text::hold_anchor(volume);
    text::replace_file_contents(volume / "Users/kim/Preferences", "new");
    EXPECT_EQ(read_file(volume / "Users/kim/Preferences"), "new");
    EXPECT_TRUE(text::try_write_new_file(volume / "Users/kim/new.txt", "n"));
    EXPECT_FALSE(text::try_write_new_file(volume / "Users/kim/new.txt", "again"));
    text::create_folders(volume / "Users/kim/A/B");
    EXPECT_TRUE(std::filesystem::is_directory(volume / "Users/kim/A/B"));
    {
        text::TreeMove move(volume / "Users/kim/Ext");
        move.copy_to(tmp.path() / "copy");
        EXPECT_EQ(move.remove_source().error, 0);
    }
    EXPECT_FALSE(std::filesystem::exists(volume / "Users/kim/Ext"));
    EXPECT_EQ(read_file(tmp.path() / "copy" / "sub" / "b.js"), "b");
    EXPECT_EQ(text::rename_no_replace(volume / "Users/kim/new.txt", volume / "Users/kim/A/new.txt"), 0);
    EXPECT_EQ(text::presence_no_follow(volume / "Users/kim/A/new.txt"), text::Presence::present);
    EXPECT_EQ(text::presence_no_follow(volume / "Users/kim/none"), text::Presence::absent);
    EXPECT_EQ(text::read_regular_file(volume / "Users/kim/A/new.txt").bytes, "n");
}

// A tree swapped for another folder between its copy and its removal is
// left alone: the removal takes only what was copied.
TEST(AnchoredWalk, AMoveRemovesOnlyTheTreeItCopied) {
    TempDir tmp;
    const auto volume = tmp.path() / "volume";
    write_file(volume / "Ext" / "a.js", "copied");
    write_file(volume / "Other" / "b.js", "swapped in");
    const auto anchor = text::hold_anchor(volume);
    text::TreeMove move(volume / "Ext");
    move.copy_to(tmp.path() / "copy");
    std::filesystem::rename(volume / "Ext", volume / "Ext.old");
    std::filesystem::rename(volume / "Other", volume / "Ext");
    const auto r = move.remove_source();
    EXPECT_NE(r.error, 0);
    EXPECT_FALSE(r.removed_any);
    EXPECT_NE(r.reason.find("something else took its place"), std::string::npos) << r.reason;
    EXPECT_EQ(read_file(volume / "Ext" / "b.js"), "swapped in");
    EXPECT_EQ(read_file(volume / "Ext.old" / "a.js"), "copied");
}

// A named pipe where a file should be: a writer blocked on opening it wakes
// up the moment anything opens it for reading, so a writer still asleep
// afterwards proves the read never opened it.
TEST(AnchoredWalk, ReadsNeverOpenWhatIsNotARegularFile) {
    for (const bool anchored : {true, false}) {
        TempDir tmp;
        const auto fifo = tmp.path() / "Preferences";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const auto anchor = anchored ? text::hold_anchor(tmp.path()) : text::AnchorHold();
        const pid_t writer = ::fork();
        if (writer == 0) {
            const int fd = ::open(fifo.c_str(), O_WRONLY);  // blocks until a reader opens it
            ::_exit(fd >= 0 ? 0 : 1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto r = text::read_regular_file(fifo);
        EXPECT_FALSE(r.bytes.has_value());
        EXPECT_EQ(r.error, "not a regular file");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        int status = 0;
        EXPECT_EQ(::waitpid(writer, &status, WNOHANG), 0) << "the pipe was opened (anchored: " << anchored << ")";
        ::kill(writer, SIGKILL);
        ::waitpid(writer, &status, 0);
    }
}

// A hive far larger than any real one (sparse, so it takes no room) is
// neither read into memory nor written back, and the line says why.
TEST(AnchoredWalk, AHiveAboveTheBoundIsRefusedUntouched) {
    TempDir tmp;
    const auto file = tmp.path() / "NTUSER.DAT";
    hive::create_empty(file);
    hive::set_values(file, "Software\\Run", {{"Ad", 1, hive::string_data("x")}});
    std::filesystem::resize_file(file, (2ull << 30));  // a sparse 2 GiB tail
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    const auto r = hive::delete_value(file, "Software\\Run", "Ad");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("too large"), std::string::npos) << r.error;
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // not replaced
    EXPECT_EQ(after.st_blocks, before.st_blocks);
    EXPECT_FALSE(hive::enum_values(file, "Software\\Run").has_value());
}

}  // namespace
