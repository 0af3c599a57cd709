#pragma once
// Build constants and the two-language string table of the desktop program.

#include <map>
#include <string>

namespace orvane::app {

inline const std::string APP_NAME = "Orvane";
inline const std::string APP_VERSION = "v2.7.0";
inline const std::string APP_BUILD_DATE = "2026.09.12";
inline const std::string APP_BUILD_ID = "20260912.01";
inline const std::string APP_AUTHOR = "Hanvoss";
inline const std::string APP_ENGINE = "Ystrel";

using StringMap = std::map<std::string, std::string>;

// language code ("ko", "en") -> key -> text; built once, never changed.
const std::map<std::string, StringMap>& TRANSLATIONS();

// The text of `key` in `lang`; a missing language falls back to Korean and
// a missing key comes back as the key itself.
std::string tr(const std::string& lang, const std::string& key);

// Replaces the one "{}" of a text with a count.
std::string fill(const std::string& text, long long count);

// The program's own notices beside the fixed table: message-box buttons,
// purges that removed less than asked, a failed run, the archive's path.
// Same lookup rules as `tr`.
const std::map<std::string, StringMap>& NOTICES();
std::string notice(const std::string& lang, const std::string& key);

}  // namespace orvane::app
