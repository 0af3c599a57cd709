#include "platform/offline/OfflinePowerShell.h"

#include "detectors/scripts.h"
#include "platform/PowerShell.h"
#include "platform/offline/ShellLink.h"
#include "platform/offline/TaskXml.h"
#include "text/Files.h"
#include "text/Json.h"
#include "text/Utf8.h"

namespace orvane::offline_ps {
namespace {

// Length of the quote character at `at` (the apostrophe or U+2018..U+201B), or 0.
std::size_t quote_at(std::string_view t, std::size_t at) {
    if (at < t.size() && t[at] == '\'') return 1;
    if (at + 2 < t.size() && static_cast<unsigned char>(t[at]) == 0xE2 &&
        static_cast<unsigned char>(t[at + 1]) == 0x80) {
        const auto c = static_cast<unsigned char>(t[at + 2]);
        if (c >= 0x98 && c <= 0x9B) return 3;
    }
    return 0;
}

ProcessOutput printed(const Json& value) {
    return {true, {}, 0, value.dump(4, ' ', false, nlohmann::json::error_handler_t::replace) + "\r\n"};
}
ProcessOutput nothing() { return {true, {}, 0, {}}; }
ProcessOutput failed() { return {true, {}, 1, {}}; }

// ConvertTo-Json of a pipeline: nothing, one object alone, or a list.
ProcessOutput pipeline(const std::vector<Json>& objects) {
    if (objects.empty()) return nothing();
    if (objects.size() == 1) return printed(objects.front());
    return printed(Json(objects));
}

// The fixed head, one literal, the fixed tail: the literal's value, or
// nullopt when the script is anything else.
std::optional<std::string> literal_between(std::string_view script, std::string_view head, std::string_view tail) {
    // The head ends with the opening quote and the tail begins with the
    // closing one, which reading the literal consumes.
    if (script.substr(0, head.size()) != head || tail.empty() || tail.front() != '\'') return std::nullopt;
    const auto lit = read_single_quoted(script, head.size());
    if (!lit) return std::nullopt;
    if (script.substr(lit->second) != tail.substr(1)) return std::nullopt;
    return lit->first;
}

bool is_lnk_name(const std::string& path) {
    const std::string lower = text::to_lower(path);
    return lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".lnk") == 0;
}

// What CreateShortcut gives: an empty shortcut for a missing file, the
// link's fields for a readable one, an error (nullopt) for anything else.
std::optional<Json> create_shortcut(const Volume& v, const std::string& path) {
    if (!is_lnk_name(path)) return std::nullopt;
    const auto file = v.to_native(path);
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return Json{{"TargetPath", ""}, {"Arguments", ""}};
    const auto bytes = text::read_bytes(file);
    if (!bytes) return std::nullopt;
    const auto link = lnk::parse(*bytes, v.decode_ansi);
    if (!link) return std::nullopt;
    return Json{{"TargetPath", lnk::target_path(*link, v.expand_env)}, {"Arguments", link->arguments}};
}

// Every task; `all_actions` keeps the actions without an Execute too.
ProcessOutput list_tasks(const Volume& v, bool all_actions) {
    std::vector<Json> objects;
    for (const auto& task : tasks::list(v.tasks_root)) {
        std::vector<Json> actions;
        for (const auto& a : task.actions) {
            if (!all_actions && (!a.is_exec || a.execute.empty())) continue;
            if (!a.is_exec) {
                actions.push_back(Json{{"Execute", nullptr}, {"Arguments", nullptr}});
                continue;
            }
            actions.push_back(
                Json{{"Execute", a.execute}, {"Arguments", a.arguments.empty() ? Json(nullptr) : Json(a.arguments)}});
        }
        Json acts = actions.empty() ? Json(nullptr) : actions.size() == 1 ? actions.front() : Json(actions);
        objects.push_back(Json{
            {"TaskName", task.name}, {"TaskPath", task.path}, {"State", task.state}, {"Actions", std::move(acts)}});
    }
    return pipeline(objects);
}

ProcessOutput resolve_shortcuts(const Volume& v, const std::string& json_list) {
    Json paths;
    try {
        paths = text::parse_json_strict(json_list);
    } catch (const std::exception&) {
        return failed();
    }
    std::vector<Json> results;
    for (const Json& p : paths.is_array() ? paths : Json::array({paths})) {
        if (!p.is_string()) continue;
        const std::string path = p.get<std::string>();
        std::error_code ec;
        if (!std::filesystem::exists(v.to_native(path), ec)) continue;  // Test-Path
        const auto sc = create_shortcut(v, path);
        if (!sc) continue;  // the catch does nothing
        results.push_back(Json{{"Path", path}, {"TargetPath", (*sc)["TargetPath"]}, {"Arguments", (*sc)["Arguments"]}});
    }
    return pipeline(results);
}

// $s.Save() that fails ends the script with exit code 1, as PowerShell
// does; the cause, which PowerShell would print on standard error, travels
// in the error text, so the purge can say why.
ProcessOutput reset_arguments(const Volume& v, const std::string& path) {
    const auto cannot = [](std::string why) { return ProcessOutput{true, std::move(why), 1, {}}; };
    if (!is_lnk_name(path)) return failed();
    const auto file = v.to_native(path);
    const auto bytes = text::read_bytes(file);
    if (!bytes) return cannot("cannot read " + path);
    const auto cleared = lnk::without_arguments(*bytes);
    if (!cleared) return cannot("cannot read " + path + ": not a readable shell link");
    if (*cleared == *bytes) return nothing();  // no arguments: nothing to save
    try {
        text::replace_file_contents(file, *cleared);
    } catch (const std::exception& e) {
        return cannot(e.what());
    }
    return nothing();
}

}  // namespace

std::optional<std::pair<std::string, std::size_t>> read_single_quoted(std::string_view text, std::size_t at) {
    std::string value;
    while (at < text.size()) {
        const std::size_t q = quote_at(text, at);
        if (q == 0) {
            value.push_back(text[at++]);
            continue;
        }
        const std::size_t next = quote_at(text, at + q);
        if (next == 0) return std::make_pair(value, at + q);
        value.append(text.substr(at, q));
        at += q + next;
    }
    return std::nullopt;  // unterminated
}

ProcessOutput run(const Volume& v, const std::string& command) {
    const std::string_view prefix = kPowerShellPrefix;
    if (command.compare(0, prefix.size(), prefix) != 0) return failed();
    const std::string_view script = std::string_view(command).substr(prefix.size());

    if (script == scripts::kListScheduledTasks) return list_tasks(v, false);
    if (script == scripts::kTraceScheduledTasks) return list_tasks(v, true);
    if (script == scripts::kListProcesses) return nothing();  // a stopped system runs nothing
    if (auto path = literal_between(script, scripts::kQueryShortcutHead, scripts::kQueryShortcutTail)) {
        const auto sc = create_shortcut(v, *path);
        return sc ? printed(*sc) : failed();
    }
    if (auto list = literal_between(script, scripts::kResolveShortcutsHead, scripts::kResolveShortcutsTail))
        return resolve_shortcuts(v, *list);
    if (auto path = literal_between(script, scripts::kResetShortcutHead, scripts::kResetShortcutTail))
        return reset_arguments(v, *path);
    return failed();
}

}  // namespace orvane::offline_ps
