#pragma once
// UTF-8 engine text <-> UTF-16 for the W functions of the Win32 API.

#include "text/Utf8.h"

#include <string>
#include <string_view>

namespace orvane::win32 {

inline std::wstring wide(std::string_view s) {
    const std::u16string u = text::to_utf16(s);
    return std::wstring(u.begin(), u.end());
}

inline std::string narrow(std::wstring_view s) {
    return text::from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}

}  // namespace orvane::win32
