#include "platform/RegistryData.h"

#include "platform/Platform.h"
#include "text/Utf8.h"

namespace orvane {
namespace {

std::u16string utf16_units(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return out;
}

std::uint64_t little_endian(std::string_view bytes, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
        v |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return v;
}

}  // namespace

std::string render_registry_data(std::uint32_t type, std::string_view bytes) {
    switch (type) {
        case kRegSz:
        case kRegExpandSz: {
            std::u16string s = utf16_units(bytes);
            const auto nul = s.find(u'\0');
            if (nul != std::u16string::npos) s.resize(nul);
            return text::from_utf16(s);
        }
        case kRegMultiSz: {
            const std::u16string s = utf16_units(bytes);
            std::string out;
            std::size_t i = 0;
            while (i < s.size()) {
                std::size_t j = s.find(u'\0', i);
                if (j == std::u16string::npos) j = s.size();
                if (j > i) {
                    if (!out.empty()) out.push_back(' ');
                    out += text::from_utf16(std::u16string_view(s).substr(i, j - i));
                }
                i = j + 1;
            }
            return out;
        }
        case kRegDword:
            if (bytes.size() >= 4) return std::to_string(little_endian(bytes, 4));
            break;
        case kRegQword:
            if (bytes.size() >= 8) return std::to_string(little_endian(bytes, 8));
            break;
        default: break;
    }
    static const char* kHex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    return out;
}

std::string registry_string_bytes(std::string_view utf8) {
    std::u16string units = text::to_utf16(utf8);
    units.push_back(u'\0');
    std::string out;
    out.reserve(units.size() * 2);
    for (char16_t c : units) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

}  // namespace orvane
