// What a task deletion stopped halfway leaves behind, and how the next run
// deals with it. Deleting a task sets its file aside under a temporary name
// with a note beside it ("<aside>.journal": the task's name and the file's
// own name), then deletes the task-cache keys, then the file, then the
// note. A run killed in between leaves the note; the next scan, purge or
// restore reads it and
// - finishes the deletion when the cache no longer holds the task (the
//   keys went in one hive commit, so the task is gone for Windows), or
// - puts the file back under its name when the cache still does (nothing
//   else had changed).
// The notes come from the scanned volume, so they are held to the shape
// this program writes: a plain name beside the note, never a path.

#include "platform/offline/Hive.h"
#include "platform/offline/OfflinePlatform.h"
#include "platform/offline/TaskXml.h"
#include "text/Files.h"
#include "text/Json.h"
#include "text/NativeName.h"
#include "text/ReadFile.h"

#include <functional>
#include <optional>
#include <utility>

namespace orvane {
namespace {

constexpr int kMaxDepth = 32;
constexpr std::size_t kMaxNotes = 256;
constexpr std::size_t kMaxNoteBytes = 64 * 1024;
constexpr std::size_t kMaxFolders = 4096;

std::optional<std::string> unhex(const std::string& hex) {
    if (hex.size() % 2) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const auto digit = [](char c) {
            return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        };
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

bool plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The notes below `folder`, and the folders walked (where a note's own
// temporary may lie).
void find_notes(const std::filesystem::path& folder, int depth, std::vector<std::filesystem::path>& out,
                std::vector<std::filesystem::path>& folders) {
    if (depth > kMaxDepth || out.size() >= kMaxNotes || folders.size() >= kMaxFolders) return;
    folders.push_back(folder);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        const auto type = it->symlink_status(type_ec).type();
        if (type_ec) continue;
        const std::string name = text::from_native_name(it->path().filename());
        if (type == std::filesystem::file_type::directory) {
            find_notes(it->path(), depth + 1, out, folders);
        } else if (type == std::filesystem::file_type::regular && name.rfind(".orvane-task-", 0) == 0 &&
                   name.size() > std::string(tasks::kJournalSuffix).size() &&
                   name.compare(name.size() - std::string(tasks::kJournalSuffix).size(), std::string::npos,
                                tasks::kJournalSuffix) == 0) {
            out.push_back(it->path());
        }
        if (out.size() >= kMaxNotes) return;
    }
}

// A note's task and file name, or nothing when the file is not a note.
std::optional<std::pair<std::string, std::string>> read_note(const std::filesystem::path& note) {
    try {
        const auto read = text::read_regular_file(note, kMaxNoteBytes);
        if (!read.bytes) return std::nullopt;
        const Json doc = text::parse_json_strict(*read.bytes);
        const auto field = [&](const char* key) {
            const auto it = doc.is_object() ? doc.find(key) : doc.end();
            return it != doc.end() && it->is_string() ? unhex(it->get<std::string>()) : std::nullopt;
        };
        const auto task = field("task_hex");
        const auto name = field("name_hex");
        if (!task || !name) return std::nullopt;
        return std::make_pair(*task, *name);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void sweep_temporaries(const std::filesystem::path& folder, std::vector<std::string>& lines,
                       const std::function<bool(const std::filesystem::path&)>& ours) {
    const auto sweep = text::remove_leftover_temporaries(folder, "new", ours);
    for (const auto& name : sweep.removed)
        lines.push_back("[정리] 중단된 작업이 남긴 임시 파일을 지웠습니다: " +
                        (folder / text::to_native_path(name)).string());
    for (const auto& why : sweep.failed)
        lines.push_back("[주의] 중단된 작업이 남긴 임시 파일을 지우지 못했습니다: " + why);
}

}  // namespace

std::vector<std::string> OfflinePlatform::finish_interrupted_changes() {
    std::vector<std::string> lines;
    // A hive commit stopped before its rename leaves the new hive beside
    // the one Windows loads, which stays as it was.
    const auto is_hive = [](const std::filesystem::path& file) {
        const auto head = text::read_regular_file_head(file, 4);
        return head.bytes && *head.bytes == "regf";
    };
    for (const std::string& folder : {std::string("Windows\\System32\\config"), "Users\\" + config_.user}) {
        const auto place = resolve_case_insensitive(config_.volume, folder);
        if (!place.empty()) sweep_temporaries(place, lines, is_hive);
    }
    const auto tasks_root = resolve_case_insensitive(config_.volume, "Windows\\System32\\Tasks");
    if (tasks_root.empty()) return lines;
    std::vector<std::filesystem::path> notes, folders;
    find_notes(tasks_root, 0, notes, folders);
    // A run stopped before a note had its name leaves it under the
    // temporary one; the deletion had not begun, so it only goes. Only a
    // file of a note's shape: a task file of that name is the scan's to judge.
    for (const auto& folder : folders)
        sweep_temporaries(folder, lines, [](const std::filesystem::path& file) { return read_note(file).has_value(); });
    for (const auto& note : notes) {
        const std::string note_name = text::from_native_name(note.filename());
        const std::string aside_name =
            note_name.substr(0, note_name.size() - std::string(tasks::kJournalSuffix).size());
        const auto aside = note.parent_path() / text::to_native_path(aside_name);
        const auto read = read_note(note);
        if (!read) {
            lines.push_back("[주의] 이전 작업 삭제의 기록을 읽을 수 없어 그대로 두었습니다: " + note.string());
            continue;
        }
        const std::string& task = read->first;
        const std::string& name = read->second;
        if (!plain_name(name) || name.rfind(".orvane-", 0) == 0) {
            lines.push_back("[주의] 이전 작업 삭제의 기록이 올바르지 않아 그대로 두었습니다: " + note.string());
            continue;
        }
        try {
            if (text::exists_no_follow(aside)) {
                const auto place = task_place(task);
                bool cached = false;
                if (place)
                    for (const auto& key : place->cache_keys) cached = cached || hive::sub_keys(place->software, key);
                const auto original = note.parent_path() / text::to_native_path(name);
                if (cached) {
                    if (const int e = text::rename_no_replace(aside, original))
                        throw text::FileError("cannot put back", original, e);
                    lines.push_back("[복구] 중단되었던 작업 삭제를 되돌렸습니다: " + task);
                } else {
                    const text::RemoveOutcome removed = text::remove_tree_no_follow(aside);
                    if (removed.error) throw text::FileError("cannot remove", aside, removed.error);
                    lines.push_back("[복구] 중단되었던 작업 삭제를 마쳤습니다: " + task);
                }
            }
            const text::RemoveOutcome removed = text::remove_tree_no_follow(note);
            if (removed.error) throw text::FileError("cannot remove", note, removed.error);
        } catch (const std::exception& e) {
            lines.push_back(std::string("[주의] 중단되었던 작업 삭제를 마무리하지 못했습니다 (") + e.what() +
                            "): " + task);
        }
    }
    return lines;
}

}  // namespace orvane
