#include "platform/offline/TaskXml.h"

#include "text/Files.h"
#include "text/NativeName.h"
#include "text/Utf8.h"

#include <pugixml.hpp>

#include <fstream>
#include <set>
#include <sstream>

namespace orvane::tasks {

std::string decode_task_text(std::string_view b) {
    auto utf16 = [&](std::size_t start, bool little) {
        std::u16string u;
        for (std::size_t i = start; i + 1 < b.size(); i += 2) {
            const auto lo = static_cast<unsigned char>(b[i + (little ? 0 : 1)]);
            const auto hi = static_cast<unsigned char>(b[i + (little ? 1 : 0)]);
            u.push_back(static_cast<char16_t>(lo | (hi << 8)));
        }
        return text::from_utf16(u);
    };
    if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xFE)
        return utf16(2, true);
    if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFE && static_cast<unsigned char>(b[1]) == 0xFF)
        return utf16(2, false);
    if (b.size() >= 3 && b.substr(0, 3) == "\xEF\xBB\xBF") return text::sanitize(b.substr(3));
    // Without a byte-order mark, the first character (the "<" of the
    // declaration, or a blank) is ASCII, so its zero byte tells the order.
    if (b.size() >= 2 && b[0] != '\0' && b[1] == '\0') return utf16(0, true);
    if (b.size() >= 2 && b[0] == '\0' && b[1] != '\0') return utf16(0, false);
    return text::sanitize(b);
}

std::optional<Task> parse(std::string_view bytes, const std::string& name, const std::string& path) {
    const std::string xml = decode_task_text(bytes);
    pugi::xml_document doc;
    // The text is UTF-8 now, whatever the declaration says.
    if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8)) return std::nullopt;
    const pugi::xml_node task = doc.child("Task");
    if (!task) return std::nullopt;
    Task out;
    out.name = name;
    out.path = path;
    const std::string enabled = task.child("Settings").child("Enabled").child_value();
    out.state = (enabled == "false") ? "Disabled" : "Ready";
    for (const pugi::xml_node action : task.child("Actions").children()) {
        const std::string kind = action.name();
        if (kind == "Exec") {
            out.actions.push_back(
                {action.child("Command").child_value(), action.child("Arguments").child_value(), true});
        } else if (!kind.empty()) {
            out.actions.push_back({{}, {}, false});
        }
    }
    return out;
}

namespace {

// Deeper than any task folder Windows makes; a volume nesting folders past
// it is not followed further.
constexpr int kMaxDepth = 32;

constexpr const char* kAsidePrefix = ".orvane-task-";

void walk(const std::filesystem::path& folder, const std::string& task_path, std::vector<Task>& out, int depth) {
    if (depth > kMaxDepth) return;
    std::vector<std::pair<std::string, std::filesystem::path>> files, folders;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // The entry's own type, links not followed: the Task Scheduler keeps
        // plain files here, and a link could lead off the volume. A name with
        // a backslash is no task name Windows could have.
        std::error_code type_ec;
        const auto type = it->symlink_status(type_ec).type();
        const std::string name = text::from_native_name(it->path().filename());
        if (type_ec || name.find('\\') != std::string::npos) continue;
        if (type == std::filesystem::file_type::directory)
            folders.emplace_back(name, it->path());
        else if (type == std::filesystem::file_type::regular)
            files.emplace_back(name, it->path());
    }
    if (ec) return;
    std::set<std::string> names;
    for (const auto& f : files) names.insert(f.first);
    for (const auto& [name, file] : files) {
        // A task file this program set aside to delete it, with its note
        // (a run that was stopped may leave both): not a task of the
        // system, and the next change finishes or undoes that deletion.
        if (name.rfind(kAsidePrefix, 0) == 0 && names.count(name + kJournalSuffix)) continue;
        const auto bytes = text::read_bytes(file);
        if (!bytes) continue;
        if (auto t = parse(*bytes, name, task_path)) out.push_back(std::move(*t));
    }
    for (const auto& [name, sub] : folders) walk(sub, task_path + name + "\\", out, depth + 1);
}

}  // namespace

std::vector<Task> list(const std::filesystem::path& tasks_root) {
    std::vector<Task> out;
    walk(tasks_root, "\\", out, 0);
    return out;
}

}  // namespace orvane::tasks
