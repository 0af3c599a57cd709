#include "detectors/HostsFile.h"

#include "RestorePoint.h"
#include "text/Files.h"
#include "text/Utf8.h"
#include "text/WinPath.h"

#include <algorithm>

namespace orvane::detect {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool utf16(const std::string& bytes) {
    return bytes.size() >= 2 &&
           ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
}

// The address and host names of a line; empty for comments and blank lines.
std::vector<std::string> fields_of(std::string_view line) {
    line = line.substr(0, line.find('#'));
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < line.size()) {
        const auto start = line.find_first_not_of(" \t\v\f", at);
        if (start == std::string_view::npos) break;
        const auto end = std::min(line.find_first_of(" \t\v\f", start), line.size());
        out.push_back(text::to_lower(std::string(line.substr(start, end - start))));
        at = end;
    }
    return out;
}

std::string hex_of(const Json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) throw std::runtime_error(std::string("the record has no '") + key + "'");
    const auto bytes = restore::from_hex(it->get<std::string>());
    if (!bytes) throw std::runtime_error(std::string("the record's '") + key + "' is damaged");
    return *bytes;
}

std::size_t index_of(const Json& j) {
    const auto it = j.find("line_index");
    if (it == j.end() || !it->is_number_unsigned()) throw std::runtime_error("the record has no line number");
    return it->get<std::size_t>();
}

std::string joined(const std::vector<HostsLine>& lines) {
    std::string out;
    for (const auto& l : lines) out += l.text + l.ending;
    return out;
}

// The file as it is now, for a change: a path that leaves the scanned
// system, a link, a pipe or a file too large is refused.
std::pair<std::filesystem::path, std::string> read_for_change(const AdwareScanner& scanner, const std::string& path) {
    const auto file = scanner.native(path);
    if (file.empty()) throw std::runtime_error(path + " is not on the scanned system");
    const auto bytes = text::read_bytes(file);
    if (!bytes) throw std::runtime_error("cannot read " + path);
    return {file, *bytes};
}

// Writes the new bytes only while the file still holds `original`, then
// reads them back.
void write_checked(const std::filesystem::path& file, const std::string& path, const std::string& original,
                   const std::string& bytes) {
    if (text::read_bytes(file) != original) throw std::runtime_error(path + " changed while it was being edited");
    text::replace_file_contents(file, bytes);
    if (text::read_bytes(file) != bytes) throw std::runtime_error(path + " reads differently after writing it");
}

// Where a removed line goes back: after its anchor line (the n-th line of
// that text; the file's start when it had none), past the lines removed
// with it that came before it and are back already. nullopt when the
// anchor is gone (the file was edited since).
std::optional<std::size_t> place_for(const std::vector<HostsLine>& lines, const Json& entry) {
    std::vector<std::string> run;
    if (const auto r = entry.find("run_before_hex"); r != entry.end() && r->is_array()) {
        for (const auto& h : *r) {
            const auto bytes = h.is_string() ? restore::from_hex(h.get<std::string>()) : std::nullopt;
            if (!bytes) return std::nullopt;
            run.push_back(*bytes);
        }
    } else {
        return std::nullopt;
    }
    std::size_t at = 0;
    if (entry.contains("anchor_hex")) {
        const std::string anchor = hex_of(entry, "anchor_hex");
        const auto nth = entry.find("anchor_nth");
        if (nth == entry.end() || !nth->is_number_unsigned()) return std::nullopt;
        std::size_t seen = 0;
        std::optional<std::size_t> found;
        for (std::size_t i = 0; i < lines.size() && !found; ++i)
            if (lines[i].text == anchor && seen++ == nth->get<std::size_t>()) found = i;
        if (!found) return std::nullopt;
        at = *found + 1;
    }
    while (at < lines.size() && std::find(run.begin(), run.end(), lines[at].text) != run.end()) ++at;
    return at;
}

}  // namespace

std::string hosts_path(const AdwareScanner& scanner) {
    std::string root = "C:\\Windows";
    try {
        if (const auto env = scanner.platform().get_env("SystemRoot");
            env && env->size() >= 3 && (*env)[1] == ':' && (*env)[2] == '\\')
            root = *env;
    } catch (const std::exception&) {
    }
    return text::win_join(root, "System32\\drivers\\etc\\hosts");
}

std::vector<HostsLine> split_hosts_lines(const std::string& bytes) {
    std::vector<HostsLine> out;
    std::size_t at = 0;
    // The byte-order mark stands alone, so that removing or putting back the
    // first line never takes it away or doubles it.
    if (bytes.compare(0, kUtf8Bom.size(), kUtf8Bom) == 0) {
        out.push_back({std::string(kUtf8Bom), {}});
        at = kUtf8Bom.size();
    }
    while (at < bytes.size()) {
        const auto end = bytes.find_first_of("\r\n", at);
        if (end == std::string::npos) {
            out.push_back({bytes.substr(at), {}});
            break;
        }
        const std::size_t ending = bytes.compare(end, 2, "\r\n") == 0 ? 2 : 1;
        out.push_back({bytes.substr(at, end - at), bytes.substr(end, ending)});
        at = end + ending;
    }
    return out;
}

namespace {

struct Judged {
    std::string address;
    std::vector<std::string> known, ads;
};

std::optional<Judged> judge_line(const std::string& text, const NetworkRules& rules) {
    const auto fields = fields_of(text);
    if (fields.size() < 2) return std::nullopt;
    Judged j{fields[0], {}, {}};
    if (is_loopback_host(host_of(j.address.find(':') != std::string::npos ? "[" + j.address + "]" : j.address)))
        return std::nullopt;  // blocking, or this machine's own names
    for (std::size_t k = 1; k < fields.size(); ++k) {
        if (rules.is_well_known(fields[k]))
            j.known.push_back(fields[k]);
        else if (rules.is_ad_host(fields[k]))
            j.ads.push_back(fields[k]);
    }
    if (j.known.empty() && j.ads.empty()) return std::nullopt;
    return j;
}

std::string clean(const std::string& s) { return text::sanitize(s, text::Invalid::Replace); }

}  // namespace

void add_hosts_findings(const AdwareScanner& scanner, const NetworkRules& rules, ThreatList& found) {
    const std::string path = hosts_path(scanner);
    const auto bytes = read_file_bytes(scanner, path);
    if (!bytes || utf16(*bytes)) return;
    const auto lines = split_hosts_lines(*bytes);
    const std::size_t first_line = !lines.empty() && lines[0].text == kUtf8Bom ? 0 : 1;
    std::vector<std::optional<Judged>> judged;
    for (const auto& l : lines) judged.push_back(judge_line(l.text, rules));

    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!judged[i]) continue;
        const Judged& j = *judged[i];
        std::string reason;
        if (!j.known.empty())
            reason = "검색 엔진·포털·브라우저 업데이트·보안 업데이트 주소(" + join(j.known, ", ") + ")를 다른 서버(" +
                     j.address + ")로 보내는 hosts 항목";
        if (!j.ads.empty())
            reason += std::string(reason.empty() ? "" : ", ") + "광고 규칙에 걸리는 주소(" + join(j.ads, ", ") +
                      ")를 " + j.address + "로 보내는 hosts 항목";
        const std::string shown = clean(trim(lines[i].text));
        Json raw_data = {{"file_path", path},
                         {"line_index", i},
                         {"line", shown},
                         {"line_hex", restore::to_hex(lines[i].text)},
                         {"ending_hex", restore::to_hex(lines[i].ending)},
                         {"address", clean(j.address)},
                         {"hosts", Json::array()}};
        for (const auto& h : j.known.empty() ? j.ads : j.known) raw_data["hosts"].push_back(clean(h));
        // Where the line goes back, whichever of the lines removed with it
        // are back already: after the nearest line above it that stays (its
        // n-th copy), and after those removed lines between the two.
        Json run = Json::array();
        std::size_t anchor = i;
        while (anchor > 0 && judged[anchor - 1]) run.insert(run.begin(), restore::to_hex(lines[--anchor].text));
        raw_data["run_before_hex"] = std::move(run);
        if (anchor > 0) {
            const std::string& a = lines[anchor - 1].text;
            raw_data["anchor_hex"] = restore::to_hex(a);
            raw_data["anchor_nth"] = static_cast<std::size_t>(
                std::count_if(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(anchor - 1),
                              [&](const HostsLine& l) { return l.text == a; }));
        }
        found.emplace_back(make_item_id("hosts", found.size()), category::kHostsEntry,
                           "hosts 파일 변조 (" + std::to_string(i + first_line) + "번째 줄): " + shown, path, shown,
                           risk::kHigh, clean(reason), std::move(raw_data));
    }
}

std::optional<std::size_t> remove_hosts_line(const AdwareScanner& scanner, const Json& raw_data) {
    const std::string path = raw_data.value("file_path", "");
    const std::string line = hex_of(raw_data, "line_hex");
    const std::size_t hint = index_of(raw_data);
    const auto [file, original] = read_for_change(scanner, path);
    auto lines = split_hosts_lines(original);
    std::optional<std::size_t> at;
    if (hint < lines.size() && lines[hint].text == line) {
        at = hint;
    } else {
        const auto it = std::find_if(lines.begin(), lines.end(), [&](const HostsLine& l) { return l.text == line; });
        if (it != lines.end()) at = static_cast<std::size_t>(it - lines.begin());
    }
    if (!at) return std::nullopt;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*at));
    write_checked(file, path, original, joined(lines));
    return at;
}

PutBack put_hosts_line_back(const AdwareScanner& scanner, const Json& entry) {
    const std::string path = entry.value("file_path", "");
    // Only the hosts file itself is ever written: an edited restore point
    // cannot make this write lines into any other file.
    if (!text::iequals_ascii(path, hosts_path(scanner)))
        return {PutBack::Outcome::failed, "the restore point names no hosts file: " + path};
    const std::string line = hex_of(entry, "line_hex");
    std::string ending = hex_of(entry, "ending_hex");
    const std::size_t index = index_of(entry);
    try {
        const auto [file, original] = read_for_change(scanner, path);
        auto lines = split_hosts_lines(original);
        if (std::any_of(lines.begin(), lines.end(), [&](const HostsLine& l) { return l.text == line; }))
            return {PutBack::Outcome::done, {}};  // as it was already
        const std::size_t at = place_for(lines, entry).value_or(std::min(index, lines.size()));
        // A line put after a last line without an ending needs one between.
        if (at == lines.size() && !lines.empty() && lines.back().ending.empty() && lines.back().text != kUtf8Bom)
            lines.back().ending = ending.empty() ? "\r\n" : ending;
        if (at < lines.size() && ending.empty()) ending = "\r\n";
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), HostsLine{line, ending});
        write_checked(file, path, original, joined(lines));
    } catch (const std::exception& e) {
        return {PutBack::Outcome::failed, e.what()};
    }
    return {PutBack::Outcome::done, {}};
}

}  // namespace orvane::detect
