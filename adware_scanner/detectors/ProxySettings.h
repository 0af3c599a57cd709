#pragma once
// The system proxy: what WinINet (and through it the browsers) and WinHTTP
// route the machine's web traffic through. Adware sets a proxy or a PAC
// script of its own so that it sees and rewrites every page.
//
// Where Windows keeps it, per user (HKCU) and machine-wide (HKLM):
//  - Software\Microsoft\Windows\CurrentVersion\Internet Settings:
//    ProxyEnable (DWORD), ProxyServer and AutoConfigURL (text). Older
//    programs read these; the settings pages write them.
//  - ...\Internet Settings\Connections\DefaultConnectionSettings: the binary
//    record WinINet itself reads (see ConnectionRecord).
//  - HKLM ...\Internet Settings\Connections\WinHttpSettings: WinHTTP's
//    proxy (the one `netsh winhttp` sets), an older version of the record.

#include "AdwareScanner.h"
#include "detectors/NetworkRules.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::detect {

inline constexpr const char* kInternetSettings = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
inline constexpr const char* kConnections =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// The connection record, an undocumented but long-stable layout, all
// numbers little-endian 32-bit:
//   0  version (0x46 since IE 7, 0x3C in IE 6, 0x28 for WinHttpSettings)
//   4  counter, raised at every change so that WinINet rereads it
//   8  flags: 0x1 direct (always set), 0x2 proxy server, 0x4 auto-config
//      (PAC) address, 0x8 detect settings automatically
//  12  length, then that many bytes: the proxy server ("host:port" or
//      "http=host:port;https=...")
//      length, then the bypass list
//      length, then the auto-config address (absent in old records)
//      the rest (auto-detection state), kept as it is
// The strings are single-byte text without a terminating NUL.
struct ConnectionRecord {
    static constexpr std::uint32_t kDirect = 0x1, kProxy = 0x2, kAutoConfig = 0x4, kAutoDetect = 0x8;

    std::uint32_t version = 0;
    std::uint32_t counter = 0;
    std::uint32_t flags = 0;
    std::string proxy;
    std::string bypass;
    std::optional<std::string> auto_config;  // none: the record ends before it
    std::string rest;

    // nullopt when the bytes do not hold the layout above (a length that
    // runs past the end, fewer than 16 bytes).
    static std::optional<ConnectionRecord> parse(const std::string& bytes);
    std::string bytes() const;
};

// Proxy findings of both roots: one per root for a PAC address and one for
// a proxy server (each covering the values and the record that say the
// same), and one for WinHTTP's proxy. A finding needs an address that
// matches the ad rules, or one on this machine while a program from a
// user-writable folder is there to serve it; a proxy elsewhere on the
// network (a company's) is never one.
void add_proxy_findings(const AdwareScanner& scanner, const NetworkRules& rules, ThreatList& found);

// One registry value's change: `from` is what must be there (none: no
// value), `to` what is written (none: the value is deleted).
struct RegEdit {
    RegRoot root = RegRoot::CurrentUser;
    std::string key;
    std::string name;
    std::optional<RawRegValue> from;
    std::optional<RawRegValue> to;
};

// The changes that turn a finding's proxy off, as the registry holds it
// now: ProxyEnable set to 0, AutoConfigURL deleted, the record's proxy or
// PAC flag cleared (and its PAC address emptied). Empty when none of the
// finding's addresses is set any more.
std::vector<RegEdit> proxy_repair(Platform& platform, const Json& raw_data);

// Applies every edit or none: each is made only while its value is still
// `from` and is read back; when one fails, those made are undone and the
// failure is thrown with the system's words.
void apply_edits(Platform& platform, const std::vector<RegEdit>& edits);

// Edits as the restore point keeps them, and back; `reverse` swaps from and
// to (what puts the old values back). Throws for a damaged list.
Json edits_json(const std::vector<RegEdit>& edits);
std::vector<RegEdit> edits_from_json(const Json& list, bool reverse);

// Puts a purged proxy back: only when every value still holds what the
// purge wrote (or already the old value); otherwise a conflict and nothing
// is changed.
PutBack put_proxy_back(Platform& platform, const Json& entry);

}  // namespace orvane::detect
