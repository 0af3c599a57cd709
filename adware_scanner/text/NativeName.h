#pragma once
// Conversions between UTF-8 engine text and std::filesystem paths.

#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::text {

inline std::string from_native_name(const std::filesystem::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

inline std::filesystem::path to_native_path(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace orvane::text
