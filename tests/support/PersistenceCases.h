#pragma once
// System persistence as a table of registry values, in the engine's own
// key names (HKLM\SYSTEM\CurrentControlSet, both registry views), so that
// any backend can write it its own way and run the same scan, purge and
// restore over it. Each value either makes a finding (and then says what
// the purge leaves in its place) or must stay as it is: Windows' own
// services and defaults are part of the table.

#include "ThreatItem.h"
#include "platform/Platform.h"
#include "platform/RegistryData.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::testing {

inline const std::string kServicesKey = "SYSTEM\\CurrentControlSet\\Services\\";
inline const std::string kIfeo64 = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\";
inline const std::string kIfeo32 =
    "Software\\WOW6432Node\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\";
inline const std::string kSilentExit64 = "Software\\Microsoft\\Windows NT\\CurrentVersion\\SilentProcessExit\\";
inline const std::string kWinlogon64 = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
inline const std::string kWinlogon32 = "Software\\WOW6432Node\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
inline const std::string kWindows64 = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
inline const std::string kWindows32 = "Software\\WOW6432Node\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
inline const std::string kDeleted = "<deleted>";

struct PersistenceValue {
    RegRoot root;
    std::string key;
    std::string name;
    std::uint32_t type;
    std::string data;  // REG_DWORD: the number in decimal
    // The finding this value makes ("" for none) and what the purge leaves
    // in its place (kDeleted, or the value's data as the backend renders it).
    std::string finding = {};
    std::string after = {};
    const char* risk = risk::kHigh;
};

// A number as a REG_DWORD's four bytes.
inline std::string dword(std::uint32_t n) {
    return std::string{static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                       static_cast<char>((n >> 16) & 0xFF), static_cast<char>(n >> 24)};
}

// A value of the table as the registry stores it.
inline std::string stored_bytes(const PersistenceValue& c) {
    if (c.type == kRegDword) return dword(static_cast<std::uint32_t>(std::stoul(c.data)));
    if (c.type == kRegBinary) {
        std::string out;
        for (std::size_t i = 0; i < c.data.size(); i += 2)
            out.push_back(static_cast<char>(std::stoi(c.data.substr(i, 2), nullptr, 16)));
        return out;
    }
    return registry_string_bytes(c.data);
}

// The program files the services and hijacks name, which must exist for a
// service's program to be taken into the quarantine.
inline const std::string kServiceProgram = "C:\\Users\\kim\\AppData\\Local\\SearchHelper\\svc.exe";

inline std::vector<PersistenceValue> persistence_cases() {
    const RegRoot lm = RegRoot::LocalMachine, cu = RegRoot::CurrentUser;
    const std::string helper = kServicesKey + "SearchHelper";
    const std::string adsvc = kServicesKey + "AdDealsSvc";
    const std::string dns = kServicesKey + "Dnscache";
    const std::string defender = kServicesKey + "WinDefend";
    const std::string driver = kServicesKey + "tmpdrv";
    const std::string disabled = kServicesKey + "OldHelper";
    const std::string gupdate = kServicesKey + "gupdate";
    return {
        // Services: one in AppData (taken into the quarantine too), one whose
        // command opens ads from Program Files, and what must stay: Windows'
        // own shared service, Defender's engine in ProgramData, a driver in
        // Temp (no program a user runs), a service already disabled and an
        // ordinary one in Program Files.
        {lm, helper, "Type", kRegDword, "16"},
        {lm, helper, "ImagePath", kRegExpandSz, "%LOCALAPPDATA%\\SearchHelper\\svc.exe -k run"},
        {lm, helper, "Start", kRegDword, "2", "서비스: SearchHelper", "4"},
        {lm, adsvc, "Type", kRegDword, "16"},
        {lm, adsvc, "ImagePath", kRegSz,
         "\"C:\\Program Files\\AdDeals\\adsvc.exe\" --open https://deals.adnet.example/"},
        {lm, adsvc, "Start", kRegDword, "3", "서비스: AdDealsSvc", "4"},
        {lm, dns, "Type", kRegDword, "48"},
        {lm, dns, "ImagePath", kRegExpandSz, "%SystemRoot%\\system32\\svchost.exe -k NetworkService -p"},
        {lm, dns, "Start", kRegDword, "2"},
        {lm, defender, "Type", kRegDword, "16"},
        {lm, defender, "ImagePath", kRegSz,
         "\"C:\\ProgramData\\Microsoft\\Windows Defender\\platform\\4.18.23110.3-0\\MsMpEng.exe\""},
        {lm, defender, "Start", kRegDword, "2"},
        {lm, driver, "Type", kRegDword, "1"},
        {lm, driver, "ImagePath", kRegExpandSz, "\\??\\C:\\Users\\kim\\AppData\\Local\\Temp\\tmpdrv.sys"},
        {lm, driver, "Start", kRegDword, "1"},
        {lm, disabled, "Type", kRegDword, "16"},
        {lm, disabled, "ImagePath", kRegSz, "C:\\Users\\kim\\AppData\\Roaming\\OldHelper\\old.exe"},
        {lm, disabled, "Start", kRegDword, "4"},
        {lm, gupdate, "Type", kRegDword, "16"},
        {lm, gupdate, "ImagePath", kRegSz, "\"C:\\Program Files (x86)\\Google\\Update\\GoogleUpdate.exe\" /svc"},
        {lm, gupdate, "Start", kRegDword, "2"},

        // Image File Execution Options, both views; a silent-exit monitor
        // counts only while the program's GlobalFlag asks for it.
        {lm, kIfeo64 + "chrome.exe", "Debugger", kRegSz, "C:\\Users\\Public\\hijack\\hijack.exe",
         "실행 가로채기: chrome.exe", kDeleted},
        {lm, kIfeo32 + "notepad.exe", "Debugger", kRegSz, "C:\\Tools\\notepad2.exe", "실행 가로채기: notepad.exe",
         kDeleted, risk::kMedium},
        {lm, kIfeo64 + "svchost.exe", "MitigationOptions", kRegBinary, "0010"},
        {lm, kIfeo64 + "msedge.exe", "GlobalFlag", kRegSz, "0x200"},
        {lm, kSilentExit64 + "msedge.exe", "ReportingMode", kRegDword, "1"},
        {lm, kSilentExit64 + "msedge.exe", "MonitorProcess", kRegSz, "C:\\ProgramData\\EdgeMon\\mon.exe",
         "종료 감시 실행: msedge.exe", kDeleted},
        {lm, kIfeo64 + "calc.exe", "GlobalFlag", kRegDword, "0"},
        {lm, kSilentExit64 + "calc.exe", "MonitorProcess", kRegSz, "C:\\Tools\\calcmon.exe"},

        // Winlogon: the machine's values go back to Windows' defaults, the
        // user's own Shell is deleted so the machine's applies again.
        {lm, kWinlogon64, "Shell", kRegSz, "explorer.exe"},
        {lm, kWinlogon64, "Userinit", kRegSz,
         "C:\\Windows\\system32\\userinit.exe,C:\\Users\\kim\\AppData\\Roaming\\upd\\u.exe,",
         "Winlogon Userinit (HKLM)", "C:\\Windows\\system32\\userinit.exe,"},
        {lm, kWinlogon32, "Shell", kRegSz, "explorer.exe C:\\ProgramData\\sh\\shell.exe",
         "Winlogon Shell (HKLM, 32-bit)", "explorer.exe"},
        {lm, kWinlogon32, "Userinit", kRegSz, "C:\\Windows\\system32\\userinit.exe,"},
        {cu, kWinlogon64, "Shell", kRegSz, "C:\\Users\\kim\\AppData\\Local\\shell\\s.exe", "Winlogon Shell (HKCU)",
         kDeleted},

        // AppInit_DLLs: loaded only while LoadAppInit_DLLs is 1.
        {lm, kWindows64, "LoadAppInit_DLLs", kRegDword, "1"},
        {lm, kWindows64, "AppInit_DLLs", kRegSz, "C:\\ProgramData\\inj\\inj.dll", "AppInit_DLLs (64-bit)", ""},
        {lm, kWindows32, "LoadAppInit_DLLs", kRegDword, "0"},
        {lm, kWindows32, "AppInit_DLLs", kRegSz, "C:\\Tools\\old.dll"},
    };
}

}  // namespace orvane::testing
