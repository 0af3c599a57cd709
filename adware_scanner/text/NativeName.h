#pragma once
// Conversions between UTF-8 engine text and std::filesystem paths.

#include <filesystem>
#include <string>
#include <string_view>

#include "text/Utf8.h"

namespace orvane::text {

#ifdef _WIN32
// Windows names are UTF-16 and may hold lone surrogates; see Utf8.h.
inline std::string from_native_name(const std::filesystem::path& p) {
    const std::wstring& w = p.native();
    return from_utf16_keeping_surrogates(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

inline std::filesystem::path to_native_path(std::string_view utf8) {
    const std::u16string w = to_utf16_keeping_surrogates(utf8);
    return std::filesystem::path(std::wstring(w.begin(), w.end()));
}
#else
// Names here are bytes; they pass through unchanged, valid UTF-8 or not.
inline std::string from_native_name(const std::filesystem::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

inline std::filesystem::path to_native_path(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
#endif

}  // namespace orvane::text
