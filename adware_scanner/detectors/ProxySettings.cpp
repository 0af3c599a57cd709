/*
 * Finds hijacked proxy settings, plans their repair and carries it out or takes it back.
 * add_proxy_findings collects the active addresses and stores the judged ones in a finding's raw
 * data; proxy_repair reads the registry again and turns the addresses still in place into
 * RegEdits, each with the value before and after. apply_edits writes such a list as a unit.
 * edits_json and edits_from_json carry it through the restore point, and put_proxy_back applies it
 * in reverse. No state is kept between calls, so the edit list is the only record of what changed.
 */
#include "detectors/ProxySettings.h"

#include "RestorePoint.h"
#include "platform/RegistryData.h"
#include "text/Utf8.h"
#include "text/WinPath.h"

#include <algorithm>

namespace orvane::detect {

namespace {

constexpr const char* kDefaultRecord = "DefaultConnectionSettings";
constexpr const char* kWinHttpRecord = "WinHttpSettings";

// Reads a little-endian number: bytes 05 01 00 00 give 261. The caller must make sure that four
// bytes exist at `at`. The cast through unsigned char keeps a byte of 0x80 or more from being
// sign-extended into the higher bytes.
std::uint32_t u32_at(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

void put_u32(std::string& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

const char* root_name(RegRoot root) { return root == RegRoot::CurrentUser ? "HKCU" : "HKLM"; }
// The inverse of root_name; any text other than "HKCU", an empty one included, means HKLM.
RegRoot root_of(const std::string& name) { return name == "HKCU" ? RegRoot::CurrentUser : RegRoot::LocalMachine; }

// A value that cannot be read is treated like one that does not exist, so scanning and planning
// pass over it.
std::optional<RawRegValue> raw(Platform& platform, RegRoot root, const std::string& key, const std::string& name) {
    try {
        return platform.read_registry_raw(root, key, name);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> text_value(Platform& platform, RegRoot root, const char* name) {
    const auto v = raw(platform, root, kInternetSettings, name);
    if (!v || (v->type != kRegSz && v->type != kRegExpandSz)) return std::nullopt;
    std::string s = trim(render_registry_data(v->type, v->bytes));
    if (s.empty()) return std::nullopt;
    return s;
}

bool proxy_enabled(Platform& platform, RegRoot root) {
    const auto v = raw(platform, root, kInternetSettings, "ProxyEnable");
    // The size test keeps u32_at within the data, since a registry value's type says nothing
    // certain about its length.
    return v && v->type == kRegDword && v->bytes.size() == 4 && u32_at(v->bytes, 0) != 0;
}

std::optional<ConnectionRecord> record(Platform& platform, RegRoot root, const char* name) {
    const auto v = raw(platform, root, kConnections, name);
    if (!v || v->type != kRegBinary) return std::nullopt;
    return ConnectionRecord::parse(v->bytes);
}

// One address and where the registry holds it.
struct Setting {
    std::string address;
    std::string source;
};

// What judge kept of a group of settings. Addresses and reasons are free of duplicates, sources
// are not matched to them by index: one server found in both ProxyServer and
// DefaultConnectionSettings gives one address and two sources.
struct Judged {
    std::vector<std::string> addresses;
    std::vector<std::string> sources;
    std::vector<std::string> reasons;
    std::string program;
};

// Keeps only the settings that break a rule. The ad rule is tried first; a loopback address counts
// only together with a suspicious program, so a local proxy without one gives no finding, and
// neither does a remote proxy outside the ad rules.
Judged judge(const std::vector<Setting>& settings, const NetworkRules& rules,
             const std::optional<std::string>& program) {
    Judged out;
    for (const auto& s : settings) {
        const std::string host = host_of(s.address);
        std::string reason;
        if (rules.is_ad_host(host)) {
            reason = "광고 규칙에 걸리는 주소로 모든 웹 접속을 보내는 설정";
        } else if (is_loopback_host(host) && program) {
            reason = "이 PC 안(" + host +
                     ")의 프록시로 모든 웹 접속을 보내는 설정 (사용자 폴더의 프로그램: " + *program + ")";
            out.program = *program;
        } else {
            continue;
        }
        if (std::find(out.addresses.begin(), out.addresses.end(), s.address) == out.addresses.end())
            out.addresses.push_back(s.address);
        out.sources.push_back(s.source);
        if (std::find(out.reasons.begin(), out.reasons.end(), reason) == out.reasons.end())
            out.reasons.push_back(reason);
    }
    return out;
}

// Adds nothing when judge kept no address. "root_hkey", "target" and "addresses" in the raw data
// are what proxy_repair later works from, so their names and the target words must match there.
void add_finding(ThreatList& found, RegRoot root, const char* target, const std::string& label,
                 const std::string& location, const Judged& j) {
    if (j.addresses.empty()) return;
    Json raw_data = {
        {"root_hkey", root_name(root)}, {"target", target}, {"addresses", j.addresses}, {"sources", j.sources}};
    if (!j.program.empty()) raw_data["program"] = j.program;
    found.emplace_back(make_item_id("net", found.size()), category::kProxySetting,
                       "[" + std::string(root_name(root)) + "] " + label + j.addresses.front(),
                       std::string(root_name(root)) + "\\" + location, join(j.addresses, " ; "), risk::kHigh,
                       join(j.reasons, ", "), std::move(raw_data));
}

// An exact comparison, so the address must be trimmed in the same way as during the scan. A list
// that is no array matches nothing, which leaves the registry alone.
bool listed(const Json& list, const std::string& s) {
    if (!list.is_array()) return false;
    return std::any_of(list.begin(), list.end(), [&](const Json& v) { return v.is_string() && v == s; });
}

}  // namespace

// The layout is three 32-bit numbers followed by strings, each with its 32-bit length in front. 16
// bytes is the least that holds the numbers and the proxy's length. With the proxy "h:1" the
// length stands at 12, the text at 16 and the bypass length at 19.
std::optional<ConnectionRecord> ConnectionRecord::parse(const std::string& b) {
    if (b.size() < 16) return std::nullopt;
    ConnectionRecord r;
    r.version = u32_at(b, 0);
    r.counter = u32_at(b, 4);
    r.flags = u32_at(b, 8);
    std::size_t at = 12;
    const auto field = [&](std::string& out) {
        const std::uint32_t n = u32_at(b, at);
        // The length is compared with what is left, not added to `at`, so a huge value cannot
        // overflow. Each call needs four bytes left at `at`; otherwise the subtraction would wrap
        // around.
        if (n > b.size() - at - 4) return false;
        out = b.substr(at + 4, n);
        at += 4 + n;
        return true;
    };
    if (!field(r.proxy)) return std::nullopt;
    if (b.size() - at < 4 || !field(r.bypass)) return std::nullopt;
    // A record may end after the bypass list. auto_config then stays nullopt, which differs from
    // an empty string: bytes() writes no length field for the first and a zero length for the
    // second.
    if (b.size() - at >= 4) {
        std::string pac;
        if (!field(pac)) return std::nullopt;
        r.auto_config = std::move(pac);
    }
    // Bytes after the known fields are kept as they are, so that writing the record back does not
    // lose them.
    r.rest = b.substr(at);
    return r;
}

// The exact inverse of parse: an unchanged record gives the same bytes back, so an edit alters
// only the fields it touches.
std::string ConnectionRecord::bytes() const {
    std::string b;
    put_u32(b, version);
    put_u32(b, counter);
    put_u32(b, flags);
    for (const std::string* s : {&proxy, &bypass}) {
        put_u32(b, static_cast<std::uint32_t>(s->size()));
        b += *s;
    }
    if (auto_config) {
        put_u32(b, static_cast<std::uint32_t>(auto_config->size()));
        b += *auto_config;
    }
    return b + rest;
}

void add_proxy_findings(const AdwareScanner& scanner, const NetworkRules& rules, ThreatList& found) {
    Platform& platform = scanner.platform();
    // The outer optional tells whether the lookup has run, the inner one what it found. A search
    // without a result is thus remembered too and not repeated for the next group.
    std::optional<std::optional<std::string>> program;  // looked up once, when a loopback address needs it
    const auto program_for = [&](const std::vector<Setting>& settings) -> std::optional<std::string> {
        const bool loopback = std::any_of(settings.begin(), settings.end(),
                                          [](const Setting& s) { return is_loopback_host(host_of(s.address)); });
        if (!loopback) return std::nullopt;
        if (!program) program = user_writable_program(scanner, rules);
        return *program;
    };
    for (const RegRoot root : {RegRoot::CurrentUser, RegRoot::LocalMachine}) {
        std::vector<Setting> pac, proxy;
        if (const auto url = text_value(platform, root, "AutoConfigURL")) pac.push_back({*url, "AutoConfigURL"});
        // ProxyServer can hold an address while the proxy is off, so it counts only when
        // ProxyEnable is on. The flags of the binary record below play the same part for its own
        // addresses.
        if (proxy_enabled(platform, root))
            if (const auto server = text_value(platform, root, "ProxyServer"))
                proxy.push_back({*server, "ProxyServer"});
        if (const auto r = record(platform, root, kDefaultRecord)) {
            if ((r->flags & ConnectionRecord::kAutoConfig) && r->auto_config && !trim(*r->auto_config).empty())
                pac.push_back({trim(*r->auto_config), kDefaultRecord});
            if ((r->flags & ConnectionRecord::kProxy) && !trim(r->proxy).empty())
                proxy.push_back({trim(r->proxy), kDefaultRecord});
        }
        // PAC and proxy are judged apart because each has its own target and repair. The plain
        // values and the binary record of one root go into the same finding, so that one purge
        // covers both places.
        add_finding(found, root, "pac", "프록시 자동 구성 스크립트(PAC) 변조: ", kInternetSettings,
                    judge(pac, rules, program_for(pac)));
        add_finding(found, root, "proxy", "시스템 프록시 서버 변조: ", kInternetSettings,
                    judge(proxy, rules, program_for(proxy)));
    }
    if (const auto r = record(platform, RegRoot::LocalMachine, kWinHttpRecord);
        r && (r->flags & ConnectionRecord::kProxy) && !trim(r->proxy).empty()) {
        const std::vector<Setting> winhttp = {{trim(r->proxy), kWinHttpRecord}};
        add_finding(found, RegRoot::LocalMachine, "winhttp",
                    "WinHTTP 프록시 변조: ", std::string(kConnections) + "\\" + kWinHttpRecord,
                    judge(winhttp, rules, program_for(winhttp)));
    }
}

// Only plans; nothing is written here. Everything is read afresh, and a setting is edited only
// while it is active and its address is one the finding lists, so a proxy the user has set since
// the scan stays. An empty result means that nothing is left to repair.
std::vector<RegEdit> proxy_repair(Platform& platform, const Json& raw_data) {
    const RegRoot root = root_of(raw_data.value("root_hkey", ""));
    const std::string target = raw_data.value("target", "");
    const Json addresses = raw_data.value("addresses", Json::array());
    std::vector<RegEdit> edits;

    const auto edit_record = [&](const char* name, std::uint32_t flag) {
        const auto before = raw(platform, root, kConnections, name);
        if (!before || before->type != kRegBinary) return;
        auto r = ConnectionRecord::parse(before->bytes);
        if (!r || !(r->flags & flag)) return;
        const std::string address =
            flag == ConnectionRecord::kAutoConfig ? trim(r->auto_config.value_or("")) : trim(r->proxy);
        if (!listed(addresses, address)) return;
        // Only the one flag is cleared: a record with both a proxy and a PAC keeps the other one.
        // The direct flag is set so that the record still names a way to connect when no other
        // flag remains.
        r->flags = (r->flags & ~flag) | ConnectionRecord::kDirect;
        // Empty rather than nullopt, so the field keeps its zero length and the bytes in `rest`
        // are not read in its place.
        if (flag == ConnectionRecord::kAutoConfig) r->auto_config = std::string();
        ++r->counter;
        edits.push_back({root, kConnections, name, before, RawRegValue{kRegBinary, r->bytes()}});
    };

    if (target == "pac") {
        if (const auto url = text_value(platform, root, "AutoConfigURL"); url && listed(addresses, *url))
            edits.push_back({root, kInternetSettings, "AutoConfigURL",
                             raw(platform, root, kInternetSettings, "AutoConfigURL"), std::nullopt});
        edit_record(kDefaultRecord, ConnectionRecord::kAutoConfig);
    } else if (target == "proxy") {
        const auto server = text_value(platform, root, "ProxyServer");
        // The address is checked in ProxyServer, but the edit goes to ProxyEnable. The server text
        // stays in the registry, so switching the flag back is enough to restore the setting.
        if (proxy_enabled(platform, root) && server && listed(addresses, *server)) {
            const auto before = raw(platform, root, kInternetSettings, "ProxyEnable");
            edits.push_back(
                {root, kInternetSettings, "ProxyEnable", before, RawRegValue{kRegDword, std::string(4, '\0')}});
        }
        edit_record(kDefaultRecord, ConnectionRecord::kProxy);
    } else if (target == "winhttp") {
        edit_record(kWinHttpRecord, ConnectionRecord::kProxy);
    }
    return edits;
}

namespace {

// Makes one edit and reads it back; the error, or "" when it holds.
std::string make_edit(Platform& platform, const RegEdit& e) {
    // No target value means deletion. When the value is gone already the edit counts as made,
    // since the wanted state is reached.
    if (!e.to) {
        if (!e.from) return {};
        const auto now = platform.read_registry_raw(e.root, e.key, e.name);
        if (!now) return {};
        // The delete call takes no expected value, so the comparison is made here, before it. For
        // a replacement the expected value is passed along with the new one.
        if (now->type != e.from->type || now->bytes != e.from->bytes) return e.name + " holds something else now";
        const OpResult r = platform.delete_registry_value(e.root, e.key, e.name);
        if (!r.ok) return r.error;
        if (platform.read_registry_raw(e.root, e.key, e.name)) return e.name + " is still there after deleting it";
        return {};
    }
    const PutBack r = e.from ? platform.replace_registry_value(e.root, e.key, e.name, *e.from, *e.to)
                             : platform.create_registry_value(e.root, e.key, e.name, *e.to);
    if (r.outcome == PutBack::Outcome::done) return {};
    return r.detail.empty() ? e.name + " could not be written" : r.detail;
}

}  // namespace

// Applies the edits in order; the first error undoes the earlier ones and is then thrown, so a
// proxy is not left off in one place and on in another. The thrown text also names each edit that
// could not be undone.
void apply_edits(Platform& platform, const std::vector<RegEdit>& edits) {
    for (std::size_t i = 0; i < edits.size(); ++i) {
        const std::string error = make_edit(platform, edits[i]);
        if (error.empty()) continue;
        std::string undo_error;
        // Counts down from the edit before the failed one: when edit 2 fails, 1 and then 0 are
        // undone. Testing before decrementing lets the unsigned index stop at 0 without wrapping
        // into the loop body.
        for (std::size_t k = i; k-- > 0;) {
            const RegEdit& done = edits[k];
            // With from and to swapped, make_edit restores the old value and expects to find the
            // one written a moment ago.
            const std::string e = make_edit(platform, RegEdit{done.root, done.key, done.name, done.to, done.from});
            if (!e.empty()) undo_error += "; " + done.name + " could not be put back: " + e;
        }
        throw std::runtime_error(edits[i].name + ": " + error + undo_error);
    }
}

// A missing "from" means that the value did not exist before, a missing "to" that the edit deletes
// it; edits_from_json relies on this. The data is stored as hex because it can hold any bytes:
// switching ProxyEnable off gives "00000000".
Json edits_json(const std::vector<RegEdit>& edits) {
    Json list = Json::array();
    for (const auto& e : edits) {
        Json j = {{"root", root_name(e.root)}, {"key", e.key}, {"value", e.name}};
        if (e.from) j["from"] = {{"type", e.from->type}, {"data_hex", restore::to_hex(e.from->bytes)}};
        if (e.to) j["to"] = {{"type", e.to->type}, {"data_hex", restore::to_hex(e.to->bytes)}};
        list.push_back(std::move(j));
    }
    return list;
}

std::vector<RegEdit> edits_from_json(const Json& list, bool reverse) {
    if (!list.is_array()) throw std::runtime_error("the restore point's registry changes are damaged");
    const auto value = [](const Json& j, const char* key) -> std::optional<RawRegValue> {
        const auto it = j.find(key);
        // An absent side is valid and stands for no value. A side that is present but lacks a
        // proper type or data throws, because taking it for absent would turn a damaged entry into
        // a deletion.
        if (it == j.end()) return std::nullopt;
        const auto type = it->find("type");
        const auto hex = it->find("data_hex");
        std::optional<std::string> bytes;
        if (type != it->end() && type->is_number_unsigned() && hex != it->end() && hex->is_string())
            bytes = restore::from_hex(hex->get<std::string>());
        if (!bytes) throw std::runtime_error("the restore point's registry changes are damaged");
        return RawRegValue{type->get<std::uint32_t>(), *bytes};
    };
    std::vector<RegEdit> out;
    for (const Json& j : list) {
        if (!j.is_object() || !j.value("key", Json()).is_string() || !j.value("value", Json()).is_string())
            throw std::runtime_error("the restore point's registry changes are damaged");
        RegEdit e{root_of(j.value("root", "")), j["key"].get<std::string>(), j["value"].get<std::string>(),
                  value(j, "from"), value(j, "to")};
        // Only the proxy's own values are ever changed; an edited restore
        // point cannot make this write anywhere else.
        const bool own =
            (text::iequals_ascii(e.key, kInternetSettings) && (e.name == "AutoConfigURL" || e.name == "ProxyEnable")) ||
            (text::iequals_ascii(e.key, kConnections) && (e.name == kDefaultRecord || e.name == kWinHttpRecord));
        if (!own) throw std::runtime_error("the restore point names a value that is no proxy setting: " + e.name);
        // Reversing swaps the two sides of each edit and, after the loop, the order of the list,
        // so the last change is taken back first.
        if (reverse) std::swap(e.from, e.to);
        out.push_back(std::move(e));
    }
    if (reverse) std::reverse(out.begin(), out.end());
    return out;
}

// Works in two passes: every edit is compared with the registry before the first write, so a
// conflict in the last one still leaves all of them untouched. As the list is reversed, e.to is
// the state before the purge and e.from the state the purge left.
PutBack put_proxy_back(Platform& platform, const Json& entry) {
    const auto edits = edits_from_json(entry.value("edits", Json::array()), true);
    std::vector<RegEdit> needed;
    for (const RegEdit& e : edits) {
        const auto now = platform.read_registry_raw(e.root, e.key, e.name);
        const auto same = [&](const std::optional<RawRegValue>& v) {
            // Equal when both are absent or both hold the same type and bytes. Presence is
            // compared first, so v is read only when it has a value.
            return now.has_value() == v.has_value() && (!now || (now->type == v->type && now->bytes == v->bytes));
        };
        if (same(e.to)) continue;  // as it was already
        if (!same(e.from)) return {PutBack::Outcome::conflict, e.name + " was changed after the purge"};
        needed.push_back(e);
    }
    // Only the edits still needed are applied. An empty list passes straight through and reports
    // done, so a second restore does no harm.
    try {
        apply_edits(platform, needed);
    } catch (const std::exception& ex) {
        return {PutBack::Outcome::failed, ex.what()};
    }
    return {PutBack::Outcome::done, {}};
}

}  // namespace orvane::detect
