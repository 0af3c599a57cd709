#pragma once
// Proxy settings and a hosts file as tables shared by the offline backend
// (real hives, a file on the volume) and the Windows one (the real
// registry and hosts file under Wine): each backend plants a case its own
// way, then the same scan, purge and restore run over it.

#include "AdwareScanner.h"
#include "detectors/ProxySettings.h"
#include "platform/RegistryData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace orvane::testing {

// One registry value, or its absence (`value` empty).
struct RegSetting {
    RegRoot root;
    std::string key;
    std::string name;
    std::optional<RawRegValue> value;
};

inline RawRegValue reg_text(const std::string& s) { return {kRegSz, registry_string_bytes(s)}; }
inline RawRegValue reg_dword(std::uint32_t n) {
    return {kRegDword, std::string{static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                                   static_cast<char>((n >> 16) & 0xFF), static_cast<char>(n >> 24)}};
}

// A connection record as Windows writes it (see ConnectionRecord), built
// byte by byte here so that the parser is checked against the layout, not
// against itself.
inline std::string record_bytes(std::uint32_t version, std::uint32_t counter, std::uint32_t flags,
                                const std::string& proxy, const std::string& bypass,
                                const std::optional<std::string>& pac, const std::string& rest) {
    std::string b;
    const auto u32 = [&b](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    u32(version);
    u32(counter);
    u32(flags);
    u32(static_cast<std::uint32_t>(proxy.size()));
    b += proxy;
    u32(static_cast<std::uint32_t>(bypass.size()));
    b += bypass;
    if (pac) {
        u32(static_cast<std::uint32_t>(pac->size()));
        b += *pac;
    }
    return b + rest;
}
inline RawRegValue reg_record(const std::string& bytes) { return {kRegBinary, bytes}; }

struct ProxyCase {
    std::string what;
    std::vector<RegSetting> planted;
    std::vector<std::string> findings;  // names, in scan order
    std::vector<RegSetting> after;      // what the purge must leave (values not named stay as planted)
};

inline const std::string kIS = detect::kInternetSettings;
inline const std::string kConn = detect::kConnections;
inline const std::string kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// The auto-detection state after the strings (32 bytes in version 0x46).
inline const std::string kRest(32, '\x01');

inline std::vector<ProxyCase> proxy_cases() {
    const RegRoot cu = RegRoot::CurrentUser, lm = RegRoot::LocalMachine;
    const std::string pac = "http://127.0.0.1:8877/proxy.pac";
    const std::string ad_proxy = "http=popup-proxy.example:3128;https=popup-proxy.example:3128";
    const std::string adware_program = "C:\\Users\\kim\\AppData\\Roaming\\NetPx\\netpx.exe --listen 8877";
    return {
        {"a PAC script on this machine, served by a program from AppData",
         {{cu, kIS, "AutoConfigURL", reg_text(pac)},
          {cu, kConn, "DefaultConnectionSettings", reg_record(record_bytes(0x46, 7, 0x5, "", "", pac, kRest))},
          {cu, kRunKey, "NetPx", reg_text(adware_program)}},
         {"[HKCU] 프록시 자동 구성 스크립트(PAC) 변조: " + pac},
         {{cu, kIS, "AutoConfigURL", std::nullopt},
          {cu, kConn, "DefaultConnectionSettings", reg_record(record_bytes(0x46, 8, 0x1, "", "", "", kRest))}}},
        {"a PAC script on this machine with nothing from a user folder behind it (a debugging proxy)",
         {{cu, kIS, "AutoConfigURL", reg_text(pac)},
          {cu, kConn, "DefaultConnectionSettings", reg_record(record_bytes(0x46, 7, 0x5, "", "", pac, kRest))},
          {cu, kRunKey, "Fiddler", reg_text("\"C:\\Program Files\\Fiddler\\Fiddler.exe\" -quiet")}},
         {},
         {}},
        {"a company's proxy on the network, per machine",
         {{lm, kIS, "ProxyEnable", reg_dword(1)},
          {lm, kIS, "ProxyServer", reg_text("proxy.corp.example:8080")},
          {lm, kConn, "DefaultConnectionSettings",
           reg_record(record_bytes(0x46, 3, 0x3, "proxy.corp.example:8080", "<local>", "", kRest))},
          {lm, kIS, "AutoConfigURL", reg_text("http://wpad.corp.example/proxy.pac")}},
         {},
         {}},
        {"a proxy server that matches the ad rules, in the values and the record",
         {{cu, kIS, "ProxyEnable", reg_dword(1)},
          {cu, kIS, "ProxyServer", reg_text(ad_proxy)},
          {cu, kConn, "DefaultConnectionSettings",
           reg_record(record_bytes(0x46, 41, 0xB, ad_proxy, "<local>", "", kRest))}},
         {"[HKCU] 시스템 프록시 서버 변조: " + ad_proxy},
         {{cu, kIS, "ProxyEnable", reg_dword(0)},
          {cu, kIS, "ProxyServer", reg_text(ad_proxy)},
          {cu, kConn, "DefaultConnectionSettings",
           reg_record(record_bytes(0x46, 42, 0x9, ad_proxy, "<local>", "", kRest))}}},
        {"a PAC address in the record alone, with the proxy switch off",
         {{cu, kIS, "ProxyEnable", reg_dword(0)},
          {cu, kIS, "ProxyServer", reg_text("popup-proxy.example:80")},
          {cu, kConn, "DefaultConnectionSettings",
           reg_record(record_bytes(0x46, 2, 0xD, "", "", "http://sponsor-pac.example/wpad.dat", kRest))}},
         {"[HKCU] 프록시 자동 구성 스크립트(PAC) 변조: http://sponsor-pac.example/wpad.dat"},
         {{cu, kIS, "ProxyEnable", reg_dword(0)},
          {cu, kConn, "DefaultConnectionSettings", reg_record(record_bytes(0x46, 3, 0x9, "", "", "", kRest))}}},
        {"WinHTTP's proxy on this machine, served by a program from AppData",
         {{lm, kConn, "WinHttpSettings",
           reg_record(record_bytes(0x28, 0, 0x3, "127.0.0.1:9000", "", std::nullopt, ""))},
          {cu, kRunKey, "NetPx", reg_text(adware_program)}},
         {"[HKLM] WinHTTP 프록시 변조: 127.0.0.1:9000"},
         {{lm, kConn, "WinHttpSettings",
           reg_record(record_bytes(0x28, 1, 0x1, "127.0.0.1:9000", "", std::nullopt, ""))}}},
    };
}

inline std::string shown(const std::optional<RawRegValue>& v) {
    if (!v) return "(none)";
    return std::to_string(v->type) + ":" + render_registry_data(kRegBinary, v->bytes);
}

// The scan reports exactly the case's findings; the purge leaves exactly
// the case's `after` values (and every other planted value as it was),
// survives a second run as "already gone"; the restore gives back every
// planted value byte for byte.
inline void check_proxy_case(AdwareScanner& scanner, Platform& platform, const ProxyCase& c) {
    SCOPED_TRACE(c.what);
    ThreatList found = scanner.scan_network_settings();
    found.erase(std::remove_if(found.begin(), found.end(),
                               [](const ThreatItem& t) { return t.category != category::kProxySetting; }),
                found.end());
    std::vector<std::string> names;
    for (const auto& t : found) names.push_back(t.name);
    ASSERT_EQ(names, c.findings);
    for (const auto& t : found) EXPECT_EQ(t.risk_level, risk::kHigh);
    if (found.empty()) return;

    const PurgeOutcome outcome = scanner.purge(found);
    std::string lines;
    for (const auto& l : outcome.lines) lines += l + "\n";
    for (const auto& r : outcome.items) EXPECT_EQ(r.status, purge_status::kRemoved) << lines;
    ASSERT_FALSE(outcome.restore_point_path.empty()) << lines;
    for (const auto& s : c.planted) {
        auto expected = s.value;
        for (const auto& a : c.after)
            if (a.root == s.root && a.key == s.key && a.name == s.name) expected = a.value;
        EXPECT_EQ(shown(platform.read_registry_raw(s.root, s.key, s.name)), shown(expected)) << s.key << "\\" << s.name;
    }
    const PurgeOutcome again = scanner.purge(found);
    for (const auto& r : again.items) EXPECT_EQ(r.status, purge_status::kAlreadyGone) << r.line;

    const auto back = scanner.restore_items(outcome.restore_point_path);
    std::string back_lines;
    for (const auto& l : back.lines) back_lines += l + "\n";
    EXPECT_EQ(back.restored, static_cast<int>(found.size())) << back_lines;
    for (const auto& s : c.planted)
        EXPECT_EQ(shown(platform.read_registry_raw(s.root, s.key, s.name)), shown(s.value)) << s.key << "\\" << s.name;
}

// A hosts file in the Windows style, each line with whether it is a finding.
struct HostsCaseLine {
    std::string bytes;  // with its line ending
    bool finding;
};

inline std::vector<HostsCaseLine> hosts_case() {
    return {
        {"\xEF\xBB\xBF# Copyright (c) 1993-2009 Microsoft Corp.\r\n", false},
        {"#\r\n", false},
        {"127.0.0.1       localhost\r\n", false},
        {"::1             localhost\r\n", false},
        // Blocking lines a user or an ad blocker added.
        {"0.0.0.0 popup.adnet.example\r\n", false},
        {"127.0.0.1 banner.adnet.example   # blocked on purpose\r\n", false},
        {"::1 sponsor-track.example\r\n", false},
        {"0.0.0.0 www.google-analytics.com\r\n", false},
        // Redirections of well-known hosts.
        {"203.0.113.7 www.google.com google.com\r\n", true},
        {"203.0.113.7\tupdate.googleapis.com\n", true},
        // The user's own name for a machine on the network.
        {"10.0.0.5 intranet.corp.example\r\n", false},
        {"198.51.100.9 popunder-ads.example\r\n", true},
        {"# 203.0.113.7 www.naver.com\r\n", false},
        {"   \r\n", false},
        {"192.0.2.1 update.ahnlab.com", true},
    };
}

inline std::string hosts_case_bytes(bool only_kept) {
    std::string out;
    for (const auto& l : hosts_case())
        if (!only_kept || !l.finding) out += l.bytes;
    return out;
}

}  // namespace orvane::testing
