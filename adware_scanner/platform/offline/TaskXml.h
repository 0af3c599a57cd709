#pragma once
// Scheduled tasks as Windows keeps them: one XML file per task under
// Windows\System32\Tasks, usually UTF-16LE with a byte-order mark (some
// declare UTF-16 but are plain ASCII).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::tasks {

struct Action {
    std::string execute;  // empty for COM-handler actions
    std::string arguments;
    bool is_exec = false;
};

struct Task {
    std::string name;   // the file name
    std::string path;   // "\" for the root folder, "\Folder\" below it
    std::string state;  // "Ready" or "Disabled"
    std::vector<Action> actions;
};

// Text of a task file as UTF-8 whatever its encoding.
std::string decode_task_text(std::string_view bytes);

// nullopt when the bytes are no task XML.
std::optional<Task> parse(std::string_view bytes, const std::string& name, const std::string& path);

// What a task file set aside for deletion has beside it: the note of the
// deletion, under the aside name with this ending.
inline constexpr const char* kJournalSuffix = ".journal";

// Every readable task below the Tasks folder, folders walked depth first
// (a folder's tasks before its sub-folders), names in listing order.
std::vector<Task> list(const std::filesystem::path& tasks_root);

}  // namespace orvane::tasks
