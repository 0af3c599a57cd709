#include "detectors/WmiRepository.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>

namespace orvane::wmi {
namespace {

constexpr std::array<std::string_view, 2> kConsumerClasses = {"CommandLineEventConsumer", "ActiveScriptEventConsumer"};
// Property names that only the class definition holds as texts.
constexpr std::array<std::string_view, 4> kDefinitionMarks = {"CommandLineTemplate", "ExecutablePath",
                                                              "ScriptingEngine", "ScriptFileName"};

bool printable(char c) { return (c >= 0x20 && c <= 0x7E) || c == '\t' || c == '\r' || c == '\n'; }

// Runs of printable ASCII between NULs (any other byte ends a run too).
std::vector<std::string> runs(std::string_view bytes) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : bytes) {
        if (printable(c)) {
            cur.push_back(c);
            continue;
        }
        if (!cur.empty()) out.push_back(std::move(cur));
        cur.clear();
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

bool reads_as_command(const std::string& s) {
    if (s.find_first_of(" \\/") != std::string::npos) return true;
    std::string lower = s;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find(".exe") != std::string::npos;
}

// The consumer class names that stand alone as a record has them, in the
// order of the file. Each name's next place is remembered, and the places
// asked for only grow, so the whole file is searched once per name however
// often a name occurs inside other text.
class ClassRecords {
public:
    explicit ClassRecords(std::string_view bytes) : bytes_(bytes) {}

    // The first record of any class at or after `from`.
    std::pair<std::size_t, std::string_view> next(std::size_t from) {
        std::size_t best = std::string_view::npos;
        std::string_view which;
        for (std::size_t k = 0; k < kConsumerClasses.size(); ++k) {
            if (!searched_[k] || (next_[k] != std::string_view::npos && next_[k] < from)) {
                next_[k] = find(kConsumerClasses[k], from);
                searched_[k] = true;
            }
            if (next_[k] < best) {
                best = next_[k];
                which = kConsumerClasses[k];
            }
        }
        return {best, which};
    }

private:
    std::size_t find(std::string_view name, std::size_t at) const {
        while ((at = bytes_.find(name, at)) != std::string_view::npos) {
            // A class name as a record has it stands alone: a NUL (or the
            // file's start) before, a NUL after. A binding's reference
            // ("...Consumer.Name=") is no record.
            const bool alone_before = at == 0 || bytes_[at - 1] == '\0';
            const bool alone_after = at + name.size() < bytes_.size() && bytes_[at + name.size()] == '\0';
            if (alone_before && alone_after) return at;
            ++at;
        }
        return std::string_view::npos;
    }

    std::string_view bytes_;
    std::array<std::size_t, kConsumerClasses.size()> next_{};
    std::array<bool, kConsumerClasses.size()> searched_{};
};

std::set<std::string> bound_names(std::string_view bytes) {
    std::set<std::string> out;
    for (auto name : kConsumerClasses) {
        const std::string ref = std::string(name) + ".Name=\"";
        for (std::size_t at = bytes.find(ref); at != std::string_view::npos; at = bytes.find(ref, at + 1)) {
            const std::size_t start = at + ref.size();
            const std::size_t end = bytes.find('"', start);
            if (end == std::string_view::npos || end - start > kRecordWindow) continue;
            out.emplace(bytes.substr(start, end - start));
        }
    }
    return out;
}

}  // namespace

std::vector<Consumer> find_consumers(std::string_view bytes) {
    std::vector<Consumer> out;
    const std::set<std::string> bound = bound_names(bytes);
    ClassRecords records(bytes);
    auto [at, cls] = records.next(0);
    while (at != std::string_view::npos) {
        const std::size_t body = at + cls.size() + 1;
        auto [next, next_cls] = records.next(body);
        const std::size_t end = std::min({next, bytes.size(), body + kRecordWindow});
        const std::vector<std::string> texts = runs(bytes.substr(body, end - body));
        const bool definition = std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
            return std::find(kDefinitionMarks.begin(), kDefinitionMarks.end(), t) != kDefinitionMarks.end();
        });
        if (!definition && texts.size() >= 2) {
            const auto command = std::find_if(texts.begin() + 1, texts.end(), reads_as_command);
            if (command != texts.end() && !texts.front().empty() && texts.front().rfind("__", 0) != 0) {
                Consumer c{std::string(cls), texts.front(), *command, false, at};
                c.bound = bound.count(c.name) > 0;
                out.push_back(std::move(c));
            }
        }
        at = next;
        cls = next_cls;
    }
    return out;
}

}  // namespace orvane::wmi
