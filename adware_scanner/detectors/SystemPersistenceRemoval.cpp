// Removing system persistence and putting it back. Each finding is one
// registry value: deleted (an IFEO Debugger, a SilentProcessExit monitor, a
// user's own Winlogon value) or set to what Windows ships with (a service's
// Start = 4, the machine's Shell and Userinit, an empty AppInit_DLLs).

#include "detectors/SystemPersistence.h"

#include "RestorePoint.h"
#include "detectors/WmiScripts.h"
#include "detectors/common.h"
#include "platform/PowerShell.h"
#include "platform/RegistryData.h"
#include "text/Files.h"
#include "text/Utf8.h"
#include "text/WinPath.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace orvane::persistence {
namespace {

using O = PutBack::Outcome;

RegRoot root_of(const std::string& name) { return name == "HKCU" ? RegRoot::CurrentUser : RegRoot::LocalMachine; }

std::string text_key(const Json& j, const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Texts from the scanned system need not be UTF-8, which JSON cannot hold;
// such a text is kept as bytes too, under "<key>_hex".
void set_text(Json& j, const std::string& key, const std::string& value) {
    j[key] = text::is_valid(value) ? value : text::sanitize(value);
    if (!text::is_valid(value)) j[key + "_hex"] = restore::to_hex(value);
}

using restore::bytes_of;
using restore::text_of;

std::string dword_bytes(std::uint32_t n) {
    return std::string{static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                       static_cast<char>((n >> 16) & 0xFF), static_cast<char>(n >> 24)};
}

// Whether removing the finding deletes its value (else sets it).
bool deletes_value(const ThreatItem& item) {
    return item.category == category::kImageHijack ||
           (item.category == category::kWinlogonHijack && !item.raw_data.contains("default"));
}

// What the purge writes in place of `before`.
RawRegValue harmless_value(const ThreatItem& item, const RawRegValue& before) {
    if (item.category == category::kSystemService) return {kRegDword, dword_bytes(4)};
    // Keep the value's own type: Userinit is often REG_EXPAND_SZ.
    const std::uint32_t type = before.type == kRegExpandSz ? kRegExpandSz : kRegSz;
    if (item.category == category::kWinlogonHijack)
        return {type, registry_string_bytes(text_key(item.raw_data, "default"))};
    return {type, registry_string_bytes("")};  // AppInit_DLLs emptied
}

std::string done_line(const ThreatItem& item) {
    if (item.category == category::kSystemService) return "[성공] 서비스 비활성화 완료: " + item.name;
    if (item.category == category::kImageHijack) return "[성공] 실행 가로채기 값 제거 완료: " + item.name;
    // The user's own value is deleted, so that the machine's applies again.
    if (item.category == category::kWinlogonHijack)
        return deletes_value(item) ? "[성공] Winlogon 사용자 값 제거 완료 (컴퓨터 기본값이 다시 적용됨): " + item.name
                                   : "[성공] Winlogon 값 기본값으로 복구 완료: " + item.name;
    return "[성공] AppInit_DLLs 목록 비우기 완료: " + item.name;
}

// The only values a "registry_set" entry may write back: an edited restore
// point must not turn the restore into a writer of arbitrary values. Which
// of the values this program sets `key` and `value` name, if any.
enum class SetPlace { none, winlogon, appinit, service };
SetPlace set_place(const std::string& key, const std::string& value) {
    const std::string k = text::to_lower(key), v = text::to_lower(value);
    const auto under = [&](const char* base, const char* leaf) {
        return k == text::to_lower(std::string(base) + leaf);
    };
    const bool winlogon = under(kNtCurrentVersion, "\\Winlogon") || under(kNtCurrentVersion32, "\\Winlogon");
    const bool windows = under(kNtCurrentVersion, "\\Windows") || under(kNtCurrentVersion32, "\\Windows");
    const std::string services = text::to_lower(kServices) + "\\";
    const bool service =
        k.rfind(services, 0) == 0 && k.size() > services.size() && k.find('\\', services.size()) == std::string::npos;
    if (winlogon && (v == "shell" || v == "userinit")) return SetPlace::winlogon;
    if (windows && v == "appinit_dlls") return SetPlace::appinit;
    if (service && v == "start") return SetPlace::service;
    return SetPlace::none;
}

bool settable_place(const std::string& key, const std::string& value) {
    return set_place(key, value) != SetPlace::none;
}

}  // namespace

// Why the program a service names may not be moved, if it may not: only a
// regular file, reached through real folders. The path comes from the
// scanned system; a link or junction on its way (which the volume's own
// resolution follows) or a "." / ".." could lead the move to the system's
// own files, a profile or the whole volume.
std::optional<std::string> not_a_plain_image(const AdwareScanner& scanner, const std::string& image) {
    if (text::full_path_name(image, "C:\\") != image) return "the program's path is not in its plain form: " + image;
    std::error_code ec;
    const auto native = scanner.native(image);
    if (std::filesystem::symlink_status(native, ec).type() != std::filesystem::file_type::regular)
        return "the program is not a regular file: " + image;
    // Each folder on the way must be where its parent's path says it is.
    std::string at = image;
    for (int depth = 0; depth < 64; ++depth) {
        const std::string parent = text::win_parent(at);
        if (parent.empty() || parent == at) break;
        if (scanner.native(at).parent_path() != scanner.native(parent))
            return "a folder on the way is a link (" + parent + ")";
        at = parent;
    }
    return std::nullopt;
}

Removal remove(const AdwareScanner& scanner, const ThreatItem& item, Json& details, const Quarantine& quarantine) {
    const Json& raw = item.raw_data;
    Platform& platform = scanner.platform();
    if (item.category == category::kWmiSubscription) {
        if (text_key(raw, "source") != "live")
            return {std::nullopt, "WMI 저장소는 Windows만 고쳐 쓸 수 있어 오프라인 검사에서는 제거하지 않습니다"};
        const ProcessOutput out =
            platform.run_powershell(kPowerShellPrefix + scripts::remove_wmi_consumer(text_key(raw, "consumer_class"),
                                                                                     text_key(raw, "consumer_name")));
        if (!out.started) throw std::runtime_error("PowerShell could not be started: " + out.error);
        const std::string said = detect::trim(text::sanitize(out.stdout_bytes));
        if (out.exit_code != 0 || (said != "removed" && said != "gone"))
            throw std::runtime_error("the subscription was not removed (exit code " + std::to_string(out.exit_code) +
                                     ")");
        if (said == "gone") return {};
        return {"[성공] WMI 이벤트 구독 제거 완료: " + item.name, std::nullopt};
    }
    const RegRoot root = root_of(raw.at("root_hkey").get<std::string>());
    const std::string key = raw.at("key_path").get<std::string>();
    const std::string name = raw.at("value_name").get<std::string>();

    const auto before = platform.read_registry_raw(root, key, name);
    if (!before) return {};
    if (deletes_value(item)) {
        const OpResult r = platform.delete_registry_value(root, key, name);
        if (!r.ok) throw std::runtime_error(r.error);
        if (platform.read_registry_raw(root, key, name))
            throw std::runtime_error("the value is still there after deleting it");
        return {done_line(item), std::nullopt};
    }

    const RawRegValue after = harmless_value(item, *before);
    if (before->type == after.type && before->bytes == after.bytes) return {};  // set so already
    const PutBack r = platform.replace_registry_value(root, key, name, *before, after);
    if (r.outcome == O::conflict) throw std::runtime_error("the value changed while it was being set: " + r.detail);
    if (r.outcome != O::done) throw std::runtime_error(r.detail);
    details["after_type"] = after.type;
    details["after_hex"] = restore::to_hex(after.bytes);
    std::string line = done_line(item);
    if (item.category != category::kSystemService) return {line, std::nullopt};

    // Disabled first, so it cannot come back; then stopped, so its program
    // is free to be moved.
    std::vector<std::string> notes;
    const OpResult stopped = platform.stop_service(text_key(raw, "service"));
    if (!stopped.ok) notes.push_back("서비스를 중지하지 못했습니다: " + stopped.error);
    const std::string image = text_key(raw, "image");
    if (raw.value("quarantine_image", false) && !image.empty() && text::exists_no_follow(scanner.native(image))) {
        try {
            if (const auto why = not_a_plain_image(scanner, image)) throw std::runtime_error(*why);
            details["quarantine"] = quarantine(image, text::win_file_name(image));
        } catch (const std::exception& e) {
            notes.push_back(std::string("실행 파일은 격리하지 못했습니다: ") + e.what());
        }
    }
    if (!notes.empty()) line = "[성공] 서비스 비활성화 완료 (" + detect::join(notes, "; ") + "): " + item.name;
    return {line, std::nullopt};
}

void capture(const AdwareScanner& scanner, const ThreatItem& item, Json& e) {
    const Json& raw = item.raw_data;
    if (item.category == category::kWmiSubscription) {
        e["kind"] = "wmi";
        e["restorable"] = false;
        e["note"] = text_key(raw, "source") == "live"
                        ? "a removed WMI subscription is not created again; the backup file keeps its command"
                        : "nothing is removed from an offline WMI repository";
        return;
    }
    e["kind"] = deletes_value(item) ? "registry" : "registry_set";
    set_text(e, "root", text_key(raw, "root_hkey"));
    set_text(e, "key", text_key(raw, "key_path"));
    set_text(e, "value", text_key(raw, "value_name"));
    const auto v = scanner.platform().read_registry_raw(root_of(text_key(raw, "root_hkey")), text_key(raw, "key_path"),
                                                        text_key(raw, "value_name"));
    if (!v) {
        e["restorable"] = false;
        e["note"] = "the value could not be read";
        return;
    }
    e["type"] = v->type;
    e["data_hex"] = restore::to_hex(v->bytes);
    if (item.category == category::kSystemService && raw.value("quarantine_image", false))
        set_text(e, "original", text_key(raw, "image"));
}

bool puts_back(const std::string& kind) { return kind == "registry_set"; }

std::optional<std::string> set_place_problem(const std::string& category, const Json& e) {
    const std::string key = text_of(e, "key"), value = text_of(e, "value");
    const SetPlace place = set_place(key, value);
    const SetPlace wanted = category == category::kSystemService    ? SetPlace::service
                            : category == category::kWinlogonHijack ? SetPlace::winlogon
                            : category == category::kAppInitDll     ? SetPlace::appinit
                                                                    : SetPlace::none;
    if (place == SetPlace::none || place != wanted || text::to_lower(text_of(e, "root")) != "hklm")
        return "a " + category + " finding never sets " + text_of(e, "root") + "\\" + key + "\\" + value;
    if (e.contains("quarantine") && wanted != SetPlace::service)
        return "only a service's program is ever moved, not one of a " + category + " finding";
    return std::nullopt;
}

bool holds_purged_value(const AdwareScanner& scanner, const Json& e) {
    const auto after_type = e.find("after_type");
    if (after_type == e.end() || !after_type->is_number_unsigned()) return false;
    const auto now =
        scanner.platform().read_registry_raw(root_of(text_of(e, "root")), text_of(e, "key"), text_of(e, "value"));
    return now && now->type == after_type->get<std::uint32_t>() && now->bytes == bytes_of(e, "after_hex");
}

PutBack take_back(const AdwareScanner& scanner, const Json& e) {
    const std::string key = text_of(e, "key"), value = text_of(e, "value");
    if (!settable_place(key, value)) return {O::failed, "the restore point names no value this program changes"};
    const RawRegValue before{e.at("type").get<std::uint32_t>(), bytes_of(e, "data_hex")};
    const RawRegValue after{e.at("after_type").get<std::uint32_t>(), bytes_of(e, "after_hex")};
    Platform& platform = scanner.platform();
    const RegRoot root = root_of(text_of(e, "root"));
    const auto now = platform.read_registry_raw(root, key, value);
    if (!now || now->type != before.type || now->bytes != before.bytes)
        return {O::conflict, "the value holds something else now"};
    return platform.replace_registry_value(root, key, value, *now, after);
}

PutBack put_back(const AdwareScanner& scanner, const Json& e) {
    const std::string key = text_of(e, "key"), value = text_of(e, "value");
    if (!settable_place(key, value)) return {O::failed, "the restore point names no value this program changes"};
    const auto type = e.find("type");
    const auto after_type = e.find("after_type");
    if (type == e.end() || !type->is_number_unsigned() || after_type == e.end() || !after_type->is_number_unsigned())
        return {O::failed, "the restore point does not say what the purge wrote"};
    const RawRegValue before{type->get<std::uint32_t>(), bytes_of(e, "data_hex")};
    const RawRegValue after{after_type->get<std::uint32_t>(), bytes_of(e, "after_hex")};
    Platform& platform = scanner.platform();
    const RegRoot root = root_of(text_of(e, "root"));
    const auto now = platform.read_registry_raw(root, key, value);
    if (!now) return {O::conflict, "the value is gone"};
    if (now->type == before.type && now->bytes == before.bytes) return {O::done, {}};  // as it was already
    if (now->type != after.type || now->bytes != after.bytes)
        return {O::conflict, "the value holds something else now"};
    return platform.replace_registry_value(root, key, value, *now, before);
}

}  // namespace orvane::persistence
