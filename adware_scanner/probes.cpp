// The probes through which detectors reach Windows: the PowerShell bridge,
// shell folders, drives and browser profiles. None of them throws.

#include "AdwareScanner.h"
#include "detectors/common.h"
#include "platform/PowerShell.h"
#include "text/NativeName.h"
#include "text/Utf8.h"
#include "text/WinPath.h"

namespace orvane {
namespace {

bool is_blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

DriveRecord make_drive(const std::string& root, const std::string& type, const std::string& label) {
    DriveRecord d;
    d.path = root;
    d.letter = root.substr(0, 2);
    d.type = type;
    d.label = label;
    if (type == "external") {
        d.type_ko = "외장 드라이브";
        d.type_en = "External Drive";
    } else if (type == "local") {
        d.type_ko = "로컬 디스크";
        d.type_en = "Local Disk";
    } else if (type == "network") {
        d.type_ko = "네트워크 드라이브";
        d.type_en = "Network Drive";
    } else {
        d.type_ko = "드라이브";
        d.type_en = "Drive";
    }
    return d;
}

std::string kind_of(unsigned code) {
    switch (code) {
        case 2: return "external";
        case 3: return "local";
        case 4: return "network";
        default: return "other";
    }
}

std::string trim_blanks(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n\v\f");
    return s.substr(first, last - first + 1);
}

}  // namespace

std::optional<Json> AdwareScanner::run_powershell_json(const std::string& script) const {
    const ProcessOutput out = platform_->run_powershell(kPowerShellPrefix + script);
    if (!out.started) {
        log("PowerShell 실행 중 오류 발생: " + out.error);
        return std::nullopt;
    }
    const std::string decoded = text::sanitize(out.stdout_bytes, text::Invalid::Replace);
    if (out.exit_code != 0 || is_blank(decoded)) return std::nullopt;
    try {
        return text::parse_json_strict(decoded);
    } catch (const std::exception& e) {
        log(std::string("PowerShell 실행 중 오류 발생: ") + e.what());
        return std::nullopt;
    }
}

std::string AdwareScanner::get_shell_folder(const std::string& folder_name) const {
    try {
        const auto value = platform_->read_registry_value(
            RegRoot::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
            folder_name);
        if (!value || (value->type != kRegSz && value->type != kRegExpandSz)) return {};
        const std::string folder = detect::expand_env_refs(value->data, *platform_);
        // The value is the scanned system's own data: a folder it names off
        // that system (another machine's drive, a link leading out) is not
        // searched, and the user is told why it was left out.
        if (!folder.empty() && native(folder).empty()) {
            log("⚠️ 셸 폴더 '" + folder_name + "'이(가) 검사 대상 시스템 밖을 가리켜 건너뜁니다: " + folder);
            return {};
        }
        return folder;
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<DriveRecord> AdwareScanner::get_detailed_drives() const {
    std::vector<DriveRecord> drives;
    std::optional<std::uint32_t> mask;
    try {
        mask = platform_->logical_drive_mask();
    } catch (const std::exception&) {
        mask.reset();
    }
    if (mask) {
        try {
            for (int bit = 0; bit < 26; ++bit) {
                if (!(*mask & (1u << bit))) continue;
                const std::string root = std::string(1, static_cast<char>('A' + bit)) + ":\\";
                if (!platform_->root_accessible(root)) continue;
                const unsigned code = platform_->drive_type(root);
                std::string label;
                try {
                    label = trim_blanks(platform_->volume_label(root));
                } catch (const std::exception&) {
                    label.clear();
                }
                drives.push_back(make_drive(root, kind_of(code), label));
            }
        } catch (const std::exception& e) {
            log(std::string("⚠️ 드라이브 상세 스캔 중 오류: ") + e.what());
        }
    }
    if (drives.empty()) {
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
            const std::string root = std::string(1, letter) + ":\\";
            bool accessible = false;
            try {
                accessible = platform_->root_accessible(root);
            } catch (const std::exception&) {
                accessible = false;
            }
            if (accessible)
                drives.push_back(make_drive(root, (letter == 'C' || letter == 'D') ? "local" : "external", ""));
        }
    }
    if (drives.empty()) drives.push_back(make_drive("C:\\", "local", ""));
    return drives;
}

DriveList AdwareScanner::get_available_drives() const {
    DriveList out;
    for (const auto& d : get_detailed_drives()) out.push_back(d.path);
    return out;
}

std::vector<BrowserProfile> AdwareScanner::get_browser_profiles() const {
    struct Candidate {
        const char* browser;
        const char* type;
        const char* root;
    };
    static const Candidate kBrowsers[] = {
        {"Naver Whale", "Whale", "Naver\\Naver Whale\\User Data"},
        {"Google Chrome", "Chrome", "Google\\Chrome\\User Data"},
        {"Microsoft Edge", "Edge", "Microsoft\\Edge\\User Data"},
        {"Brave Browser", "Brave", "BraveSoftware\\Brave-Browser\\User Data"},
    };
    const std::string local = platform_->get_env("LOCALAPPDATA").value_or("");
    std::vector<BrowserProfile> profiles;
    for (const auto& c : kBrowsers) {
        const std::string root = local.empty() ? std::string(c.root) : text::win_join(local, c.root);
        std::error_code ec;
        const auto native_root = native(root);
        if (native_root.empty() || !std::filesystem::is_directory(native_root, ec)) continue;
        const auto entries = detect::list_folder(*this, root, native_root);
        if (!entries) continue;
        for (const auto& entry : *entries) {
            if (!entry.folder) continue;
            const std::string& name = entry.name;
            if (name != "Default" && name.rfind("Profile ", 0) != 0) continue;
            BrowserProfile p;
            p.browser = c.browser;
            p.type = c.type;
            p.profile_name = name;
            p.profile_path = text::win_join(root, name);
            p.extensions_path = text::win_join(p.profile_path, "Extensions");
            p.preferences_path = text::win_join(p.profile_path, "Preferences");
            profiles.push_back(std::move(p));
        }
    }
    return profiles;
}

}  // namespace orvane
