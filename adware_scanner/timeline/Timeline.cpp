#include "timeline/Timeline.h"

#include "AdwareScanner.h"
#include "detectors/common.h"
#include "text/Json.h"
#include "text/NativeName.h"
#include "text/Utf8.h"
#include "text/WinPath.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>

namespace orvane::timeline {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t y;
    unsigned m, d, hh, mm, ss;
};

Civil civil_from_seconds(std::int64_t t) {
    std::int64_t days = t / 86400;
    std::int64_t rest = t % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
    return {y,
            m,
            d,
            static_cast<unsigned>(rest / 3600),
            static_cast<unsigned>(rest / 60 % 60),
            static_cast<unsigned>(rest % 60)};
}

// When a recorded time may fall: from 1990 to the scan itself (with a
// day for a clock set wrong or a zone taken for UTC); anything else is
// damage or forgery, and a finding cannot have appeared after it was found.
bool plausible(std::int64_t t) {
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return t >= days_from_civil(1990, 1, 1) * 86400 && t <= now + 86400;
}

unsigned days_in_month(unsigned y, unsigned m) {
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

std::string text_of(const Json& raw, const char* key) {
    const auto it = raw.find(key);
    return it != raw.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<Appearance> from_file(const AdwareScanner& scanner, const std::string& path, bool changed) {
    if (path.empty()) return std::nullopt;
    std::optional<FileTimes> times;
    try {
        times = scanner.platform().file_times(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!times) return std::nullopt;
    // A shortcut or the hosts file was there before: what the adware did
    // is the last write. A file it brought came to be when it was created.
    if (!changed && times->created && plausible(*times->created))
        return Appearance{*times->created, kFileCreated, path};
    if (times->changed && plausible(*times->changed)) return Appearance{*times->changed, kFileChanged, path};
    return std::nullopt;
}

// What several findings share is read once per scan: one Run key holds
// many values, one profile's Preferences many extensions.
struct Memo {
    std::map<std::string, std::optional<std::int64_t>> key_times;
    std::map<std::string, std::shared_ptr<const nlohmann::json>> extension_settings;  // by file; null: none
};

std::optional<Appearance> from_key(const AdwareScanner& scanner, Memo& memo, const std::string& root,
                                   const std::string& key) {
    if (key.empty() || (root != "HKCU" && root != "HKLM")) return std::nullopt;
    const std::string name = root + "\\" + key;
    auto known = memo.key_times.find(name);
    if (known == memo.key_times.end()) {
        std::optional<std::int64_t> when;
        try {
            when = scanner.platform().registry_key_written(
                root == "HKCU" ? RegRoot::CurrentUser : RegRoot::LocalMachine, key);
        } catch (const std::exception&) {
        }
        known = memo.key_times.emplace(name, when).first;
    }
    if (!known->second || !plausible(*known->second)) return std::nullopt;
    return Appearance{*known->second, kKeyWritten, name};
}

// A Chromium time (microseconds since 1601, as text or number) as seconds
// since 1970; nullopt for anything else, however many digits it has.
template <typename J>
std::optional<std::int64_t> chromium_seconds(const J& value) {
    std::int64_t micros = 0;
    if (value.is_string()) {
        const auto& s = value.template get_ref<const std::string&>();
        const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), micros);
        if (s.empty() || error != std::errc() || end != s.data() + s.size()) return std::nullopt;
    } else if (value.is_number_integer()) {
        micros = value.template get<std::int64_t>();
    } else {
        return std::nullopt;
    }
    if (micros <= 0) return std::nullopt;
    return micros / 1000000 - 11644473600LL;
}

// "2026-03-02T14:02:11", with a fraction and a zone ("Z", "+09:00") or
// none; only a time with a zone is a moment. Task files often carry none
// (the local time of a machine whose zone is not known here).
std::optional<std::int64_t> parse_dated(std::string s) {
    // Exactly "DDDD-DD-DDTDD:DD:DD": no spaces, signs or short fields.
    constexpr std::size_t kFixed = 19;
    if (s.size() < kFixed) return std::nullopt;
    for (std::size_t k = 0; k < kFixed; ++k) {
        const char want = k == 4 || k == 7 ? '-' : k == 10 ? 'T' : k == 13 || k == 16 ? ':' : '0';
        if (want == '0' ? s[k] < '0' || s[k] > '9' : s[k] != want) return std::nullopt;
    }
    const auto field = [&s](std::size_t at, std::size_t n) {
        unsigned v = 0;
        for (std::size_t k = at; k < at + n; ++k) v = v * 10 + static_cast<unsigned>(s[k] - '0');
        return v;
    };
    const unsigned y = field(0, 4), mo = field(5, 2), d = field(8, 2), h = field(11, 2), mi = field(14, 2),
                   se = field(17, 2);
    // A day the month does not have is damage, not the next month's.
    if (mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo) || h > 23 || mi > 59 || se > 59) return std::nullopt;
    std::size_t i = kFixed;
    if (i < s.size() && s[i] == '.')
        for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        }
    if (i >= s.size()) return std::nullopt;
    std::int64_t t = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se;
    if (s.substr(i) == "Z") return t;
    // "+09:00" or "-05:30", digits where digits belong.
    const auto digit = [&s](std::size_t k) { return s[k] >= '0' && s[k] <= '9'; };
    if ((s[i] != '+' && s[i] != '-') || s.size() != i + 6 || !digit(i + 1) || !digit(i + 2) || s[i + 3] != ':' ||
        !digit(i + 4) || !digit(i + 5))
        return std::nullopt;
    const unsigned oh = field(i + 1, 2), om = field(i + 4, 2);
    if (oh > 14 || om > 59) return std::nullopt;
    const std::int64_t offset = oh * 3600 + om * 60;
    return s[i] == '+' ? t - offset : t + offset;
}

// The registration date a task file states: its text is UTF-16 or 8-bit,
// and the date is plain digits either way.
std::optional<std::int64_t> registration_date(const std::string& bytes) {
    std::string text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) text += bytes[i + 1] == 0 ? bytes[i] : '?';
    } else {
        text = bytes;
    }
    const auto info = text.find("<RegistrationInfo");
    if (info == std::string::npos) return std::nullopt;
    const auto end = text.find("</RegistrationInfo>", info);
    const auto open = text.find("<Date>", info);
    if (open == std::string::npos || (end != std::string::npos && open > end)) return std::nullopt;
    const auto close = text.find("</Date>", open);
    if (close == std::string::npos || close - open > 64) return std::nullopt;
    return parse_dated(text.substr(open + 6, close - open - 6));
}

std::string system_root(const AdwareScanner& scanner) {
    try {
        if (const auto env = scanner.platform().get_env("SystemRoot");
            env && env->size() >= 3 && (*env)[1] == ':' && (*env)[2] == '\\')
            return *env;
    } catch (const std::exception&) {
    }
    return "C:\\Windows";
}

std::optional<Appearance> task_appearance(const AdwareScanner& scanner, const Json& raw) {
    const std::string name = text_of(raw, "full_name");
    if (name.size() < 2 || name[0] != '\\' || name.find("..") != std::string::npos) return std::nullopt;
    const std::string file = system_root(scanner) + "\\System32\\Tasks" + name;
    if (auto created = from_file(scanner, file, false); created && created->source == kFileCreated) return created;
    if (const auto bytes = detect::read_file_bytes(scanner, file))
        if (const auto when = registration_date(*bytes); when && plausible(*when))
            return Appearance{*when, kTaskRegistered, file};
    return from_file(scanner, file, true);
}

std::optional<Appearance> extension_appearance(const AdwareScanner& scanner, Memo& memo, const Json& raw) {
    const std::string profile = text_of(raw, "profile_path");
    const std::string id = text_of(raw, "ext_id");
    if (!profile.empty() && !id.empty()) {
        for (const char* name : {"Preferences", "Secure Preferences"}) {
            const std::string file = text::win_join(profile, name);
            auto known = memo.extension_settings.find(file);
            if (known == memo.extension_settings.end()) {
                std::shared_ptr<const nlohmann::json> settings;
                try {
                    // A profile of many extensions is parsed once, into an
                    // object that is quick to search however large.
                    if (const auto bytes = detect::read_file_bytes(scanner, file)) {
                        const nlohmann::json prefs = text::parse_json_strict_unordered(*bytes);
                        const auto ext = prefs.find("extensions");
                        if (ext != prefs.end() && ext->is_object()) {
                            const auto set = ext->find("settings");
                            if (set != ext->end() && set->is_object())
                                settings = std::make_shared<const nlohmann::json>(*set);
                        }
                    }
                } catch (const std::exception&) {
                }
                known = memo.extension_settings.emplace(file, std::move(settings)).first;
            }
            if (!known->second) continue;
            const auto it = known->second->find(id);
            if (it == known->second->end() || !it->is_object()) continue;
            for (const char* key : {"first_install_time", "install_time"}) {
                const auto t = it->find(key);
                if (t == it->end()) continue;
                if (const auto when = chromium_seconds(*t); when && plausible(*when))
                    return Appearance{*when, kExtensionInstalled, file};
            }
        }
    }
    return from_file(scanner, text_of(raw, "ext_root"), false);
}

std::optional<Appearance> appearance(const AdwareScanner& scanner, Memo& memo, const ThreatItem& item) {
    const Json& raw = item.raw_data;
    if (!raw.is_object()) return std::nullopt;
    const std::string& c = item.category;
    if (c == category::kScheduledTask) return task_appearance(scanner, raw);
    if (c == category::kBrowserExtension) return extension_appearance(scanner, memo, raw);
    if (c == category::kBrowserNotification) {
        const auto permission = raw.find("permission");
        if (permission != raw.end() && permission->is_object()) {
            const auto t = permission->find("last_modified");
            if (t != permission->end())
                if (const auto when = chromium_seconds(*t); when && plausible(*when))
                    return Appearance{*when, kPermissionGranted, text_of(raw, "pref_path")};
        }
        return std::nullopt;
    }
    // A subscription's file_path is the repository that holds every
    // subscription: its time says nothing of this one.
    if (c == category::kWmiSubscription) return std::nullopt;
    if (c == category::kBrowserShortcut) return from_file(scanner, text_of(raw, "lnk_path"), true);
    if (c == category::kHostsEntry) return from_file(scanner, text_of(raw, "file_path"), true);
    if (c == category::kSuspiciousProcess) return from_file(scanner, text_of(raw, "exe"), false);
    if (c == category::kProxySetting) {
        const std::string settings = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
        return from_key(scanner, memo, text_of(raw, "root_hkey"), settings);
    }
    if (raw.contains("file_path")) return from_file(scanner, text_of(raw, "file_path"), false);
    if (raw.contains("key_path")) return from_key(scanner, memo, text_of(raw, "root_hkey"), text_of(raw, "key_path"));
    return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> from_chromium_time(const Json& value) { return chromium_seconds(value); }

std::optional<Appearance> appearance_of(const AdwareScanner& scanner, const ThreatItem& item) {
    Memo memo;
    try {
        return appearance(scanner, memo, item);
    } catch (const std::exception&) {
        return std::nullopt;  // a time is an extra: never the reason a scan fails
    }
}

void stamp(const AdwareScanner& scanner, std::vector<ThreatItem>& items) {
    Memo memo;
    for (auto& item : items) {
        try {
            item.appeared = appearance(scanner, memo, item);
        } catch (const std::exception&) {
            item.appeared.reset();
        }
    }
}

std::vector<Incident> group(const std::vector<ThreatItem>& items) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].appeared) order.push_back(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return items[a].appeared->when < items[b].appeared->when; });
    std::vector<Incident> out;
    Incident current;
    const auto close = [&] {
        if (current.members.size() >= 2) out.push_back(current);
        current = Incident{};
    };
    for (std::size_t i : order) {
        const std::int64_t when = items[i].appeared->when;
        if (!current.members.empty() && when - current.last > kIncidentGap) close();
        if (current.members.empty()) current.first = when;
        current.members.push_back(i);
        current.last = when;
    }
    close();
    return out;
}

std::vector<std::string> installer_folders(const AdwareScanner& scanner) {
    std::vector<std::string> out;
    const auto env = [&](const char* name) -> std::string {
        try {
            const auto v = scanner.platform().get_env(name);
            return v ? *v : std::string();
        } catch (const std::exception&) {
            return {};
        }
    };
    if (const std::string profile = env("USERPROFILE"); !profile.empty())
        out.push_back(text::win_join(profile, "Downloads"));
    if (const std::string temp = env("TEMP"); !temp.empty()) out.push_back(temp);
    out.push_back(text::win_join(system_root(scanner), "Temp"));
    return out;
}

void find_installers(const AdwareScanner& scanner, std::vector<Incident>& incidents,
                     const std::vector<std::string>& folders) {
    if (incidents.empty()) return;
    // Temp folders of a long-used PC hold many thousand entries; looking
    // at more than this many is not worth the wait.
    constexpr std::size_t kMaxEntries = 20000;
    std::size_t seen = 0;
    struct Candidate {
        std::string path;
        std::int64_t when;
    };
    std::vector<Candidate> found;
    const auto is_program = [](const std::string& name) {
        const std::string lower = text::to_lower(name);
        for (const char* ext : {".exe", ".msi"})
            if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ext) == 0) return true;
        return false;
    };
    const auto look = [&](const std::string& folder, int depth, const auto& self) -> void {
        const auto native = scanner.native(folder);
        if (native.empty()) return;
        std::error_code ec;
        if (!std::filesystem::is_directory(std::filesystem::symlink_status(native, ec))) return;
        std::filesystem::directory_iterator it(native, std::filesystem::directory_options::skip_permission_denied, ec);
        for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            if (++seen > kMaxEntries) return;
            const std::string name = text::from_native_name(it->path().filename());
            // A name with a separator in it (a volume written elsewhere may
            // hold one) would name another entry once joined.
            if (name.find('\\') != std::string::npos) continue;
            const std::string path = text::win_join(folder, name);
            const auto status = it->symlink_status(ec);
            if (ec) break;
            if (std::filesystem::is_directory(status)) {
                if (depth > 0) self(path, depth - 1, self);
                continue;
            }
            if (!std::filesystem::is_regular_file(status) || !is_program(name)) continue;
            if (const auto at = from_file(scanner, path, false)) found.push_back({path, at->when});
        }
    };
    for (const auto& folder : folders) look(folder, 1, look);
    for (auto& incident : incidents) {
        for (const auto& c : found) {
            if (c.when > incident.first || incident.first - c.when > kInstallerLead) continue;
            if (!incident.installer || c.when > incident.installer->when)
                incident.installer = Installer{c.path, c.when};
        }
    }
}

std::string format_utc(std::int64_t when) {
    const Civil c = civil_from_seconds(when);
    if (c.y < 1 || c.y > 9999) return "?";
    char text[40];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02u:%02u:%02u UTC", static_cast<long long>(c.y), c.m, c.d, c.hh,
                  c.mm, c.ss);
    return text;
}

std::string iso_utc(std::int64_t when) {
    const Civil c = civil_from_seconds(when);
    if (c.y < 1 || c.y > 9999) return "";
    char text[40];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(c.y), c.m, c.d, c.hh,
                  c.mm, c.ss);
    return text;
}

}  // namespace orvane::timeline
