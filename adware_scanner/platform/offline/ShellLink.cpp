#include "platform/offline/ShellLink.h"

#include "text/Utf8.h"

#include <stdexcept>
#include <vector>

namespace orvane::lnk {
namespace {

struct Malformed : std::runtime_error {
    Malformed() : std::runtime_error("malformed shell link") {}
};

class Reader {
public:
    explicit Reader(std::string_view b) : b_(b) {}
    std::size_t size() const { return b_.size(); }
    void need(std::size_t at, std::size_t n) const {
        if (at > b_.size() || n > b_.size() - at) throw Malformed();
    }
    std::uint16_t u16(std::size_t at) const {
        need(at, 2);
        return static_cast<std::uint16_t>(byte(at) | (byte(at + 1) << 8));
    }
    std::uint32_t u32(std::size_t at) const {
        need(at, 4);
        return static_cast<std::uint32_t>(byte(at)) | (static_cast<std::uint32_t>(byte(at + 1)) << 8) |
               (static_cast<std::uint32_t>(byte(at + 2)) << 16) | (static_cast<std::uint32_t>(byte(at + 3)) << 24);
    }
    unsigned char byte(std::size_t at) const {
        need(at, 1);
        return static_cast<unsigned char>(b_[at]);
    }
    // NUL-terminated ANSI string starting at `at`, not running past `end`.
    std::string_view cstr(std::size_t at, std::size_t end) const {
        need(at, 0);
        end = std::min(end, b_.size());
        std::size_t i = at;
        while (i < end && b_[i] != '\0') ++i;
        return b_.substr(at, i - at);
    }
    // NUL-terminated UTF-16LE string starting at `at`.
    std::string wstr(std::size_t at, std::size_t end) const {
        end = std::min(end, b_.size());
        std::u16string s;
        for (std::size_t i = at; i + 1 < end; i += 2) {
            const char16_t c = u16(i);
            if (c == 0) break;
            s.push_back(c);
        }
        return text::from_utf16(s);
    }
    std::string utf16(std::size_t at, std::size_t units) const {
        need(at, units * 2);
        std::u16string s;
        for (std::size_t i = 0; i < units; ++i) s.push_back(u16(at + 2 * i));
        return text::from_utf16(s);
    }

private:
    std::string_view b_;
};

std::string join_path(const std::string& base, const std::string& name) {
    if (base.empty()) return name;
    if (base.back() == '\\') return base + name;
    return base + "\\" + name;
}

// A file entry's long name from its 0xbeef0004 extension block, where one is.
std::optional<std::string> long_name(const Reader& r, std::size_t item, std::size_t item_end) {
    for (std::size_t at = item + 4; at + 8 <= item_end; at += 2) {
        if (r.u32(at + 4) != 0xBEEF0004u) continue;
        const std::uint16_t block_size = r.u16(at);
        const std::uint16_t version = r.u16(at + 2);
        const std::size_t block_end = std::min(item_end, at + block_size);
        std::size_t name_at = at + 0x14;
        if (version >= 7) name_at = at + 0x26;
        if (version >= 8) name_at = at + 0x2A;
        if (version >= 9) name_at = at + 0x2E;
        if (name_at >= block_end) return std::nullopt;
        std::string name = r.wstr(name_at, block_end);
        if (name.empty()) return std::nullopt;
        return name;
    }
    return std::nullopt;
}

std::string parse_id_list(const Reader& r, std::size_t at, std::size_t end, const AnsiDecoder& ansi) {
    std::string path;
    bool usable = true;
    while (at + 2 <= end) {
        const std::uint16_t size = r.u16(at);
        if (size == 0) break;
        const std::size_t item_end = at + size;
        if (size < 3 || item_end > end) throw Malformed();
        const unsigned char type = r.byte(at + 2);
        if (type == 0x1F) {
            // Root folder (My Computer and friends): no text of its own.
        } else if ((type & 0x70) == 0x20) {
            // A volume item names its drive ("C:\"); other items of this
            // class carry GUIDs, not paths.
            const std::string_view drive = r.cstr(at + 3, item_end);
            if (drive.size() >= 2 && drive.size() <= 3 && drive[1] == ':' &&
                ((drive[0] >= 'A' && drive[0] <= 'Z') || (drive[0] >= 'a' && drive[0] <= 'z')))
                path = std::string(drive.substr(0, 2)) + "\\";
            else
                usable = false;
        } else if ((type & 0x70) == 0x30) {
            const bool unicode = (type & 0x04) != 0;
            std::string name;
            if (auto ln = long_name(r, at, item_end)) {
                name = *ln;
            } else if (unicode) {
                name = r.wstr(at + 14, item_end);
            } else {
                name = ansi(r.cstr(at + 14, item_end));
            }
            if (path.empty()) usable = false;
            path = join_path(path, name);
        } else {
            usable = false;  // a shell namespace item that is no file system path
        }
        at = item_end;
    }
    return usable ? path : std::string();
}

struct Layout {
    ShellLink link;
    std::size_t args_begin = 0;  // the arguments' count field
    std::size_t args_end = 0;
};

Layout parse_layout(std::string_view bytes, const AnsiDecoder& ansi) {
    const Reader r(bytes);
    if (r.size() < 0x4C || r.u32(0) != 0x4C) throw Malformed();
    static const unsigned char kClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                             0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    for (int i = 0; i < 16; ++i)
        if (r.byte(4 + i) != kClsid[i]) throw Malformed();
    Layout out;
    ShellLink& link = out.link;
    link.flags = r.u32(0x14);
    std::size_t at = 0x4C;

    if (link.flags & kHasTargetIdList) {
        const std::uint16_t size = r.u16(at);
        r.need(at + 2, size);
        link.id_list_path = parse_id_list(r, at + 2, at + 2 + size, ansi);
        at += 2 + size;
    }
    if (link.flags & kHasLinkInfo) {
        const std::uint32_t size = r.u32(at);
        r.need(at, size);
        const std::size_t end = at + size;
        // Header fields are read from the block itself only: a block shorter
        // than its header would otherwise take its fields from the strings
        // that follow it, and read differently once those change.
        auto header_u32 = [&](std::size_t off) -> std::uint32_t {
            if (off + 4 > size) throw Malformed();
            return r.u32(at + off);
        };
        const std::uint32_t header = header_u32(4);
        const std::uint32_t info_flags = header_u32(8);
        auto field = [&](std::size_t off) -> std::size_t {
            const std::uint32_t v = header_u32(off);
            if (v >= size) throw Malformed();
            return at + v;
        };
        std::string suffix;
        if (header >= 0x24 && header_u32(0x20)) {
            suffix = r.wstr(field(0x20), end);
        } else if (header_u32(0x18)) {
            suffix = ansi(r.cstr(field(0x18), end));
        }
        if (info_flags & 0x1) {
            std::string base =
                (header >= 0x24 && header_u32(0x1C)) ? r.wstr(field(0x1C), end) : ansi(r.cstr(field(0x10), end));
            link.link_info_path = base + suffix;
        } else if (info_flags & 0x2) {
            const std::size_t net = field(0x14);
            if (net + 12 > end) throw Malformed();
            const std::uint32_t name_off = r.u32(net + 8);
            if (name_off >= end - net) throw Malformed();  // the name must lie inside the block too
            const std::string net_name = ansi(r.cstr(net + name_off, end));
            link.link_info_path = suffix.empty() ? net_name : join_path(net_name, suffix);
        }
        at = end;
    }

    const bool unicode = (link.flags & kIsUnicode) != 0;
    auto read_string = [&](std::string& into) {
        const std::uint16_t count = r.u16(at);
        if (unicode) {
            into = r.utf16(at + 2, count);
            at += 2 + 2 * static_cast<std::size_t>(count);
        } else {
            r.need(at + 2, count);
            into = ansi(bytes.substr(at + 2, count));
            at += 2 + count;
        }
    };
    if (link.flags & kHasName) read_string(link.name);
    if (link.flags & kHasRelativePath) read_string(link.relative_path);
    if (link.flags & kHasWorkingDir) read_string(link.working_dir);
    if (link.flags & kHasArguments) {
        out.args_begin = at;
        read_string(link.arguments);
        out.args_end = at;
    }
    if (link.flags & kHasIconLocation) read_string(link.icon_location);

    // Extra data blocks until the terminal block. They are optional, so a
    // damaged one ends the list instead of making the link unreadable.
    while (at + 4 <= r.size()) {
        const std::uint32_t size = r.u32(at);
        if (size < 4 || size > r.size() - at) break;
        if (size >= 8 && r.u32(at + 4) == 0xA0000001u && size >= 0x314) {
            const std::string wide = r.wstr(at + 0x10C, at + 0x314);
            link.env_target = wide.empty() ? ansi(r.cstr(at + 8, at + 0x10C)) : wide;
        }
        at += size;
    }
    return out;
}

}  // namespace

std::string decode_latin1(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) text::append_utf8(out, c);
    return out;
}

std::optional<ShellLink> parse(std::string_view bytes, const AnsiDecoder& ansi) {
    try {
        return parse_layout(bytes, ansi).link;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string target_path(const ShellLink& link, const std::function<std::string(const std::string&)>& expand) {
    if ((link.flags & kHasExpString) && !link.env_target.empty()) return expand(link.env_target);
    if (!link.link_info_path.empty()) return link.link_info_path;
    return link.id_list_path;
}

namespace {

void put32(std::string& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put16(std::string& b, std::uint16_t v) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>(v >> 8));
}
void set32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
std::string ascii_only(const std::string& s) {
    std::string out;
    for (char c : s) out.push_back(static_cast<unsigned char>(c) < 0x80 ? c : '?');
    return out;
}
void put_wide_z(std::string& b, const std::string& s) {
    for (char16_t c : text::to_utf16(s)) put16(b, c);
    put16(b, 0);
}

}  // namespace

std::string make_link(const NewLink& spec) {
    std::uint32_t flags = kHasLinkInfo | kIsUnicode;
    if (!spec.working_dir.empty()) flags |= kHasWorkingDir;
    if (!spec.arguments.empty()) flags |= kHasArguments;
    if (!spec.icon_location.empty()) flags |= kHasIconLocation;

    std::string b;
    put32(b, 0x4C);
    const unsigned char clsid[16] = {0x01, 0x14, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    b.append(reinterpret_cast<const char*>(clsid), 16);
    put32(b, flags);
    put32(b, 0x20);      // archive attribute
    b.append(24, '\0');  // times
    put32(b, 0);         // file size
    put32(b, 0);         // icon index
    put32(b, 1);         // show normal
    b.append(12, '\0');  // hot key and reserved

    std::string info(0x24, '\0');
    set32(info, 4, 0x24);
    set32(info, 8, 1);
    set32(info, 0x0C, static_cast<std::uint32_t>(info.size()));
    put32(info, 0x11);  // volume ID: size, fixed drive, serial, label offset, empty label
    put32(info, 3);
    put32(info, 0x4F52564E);
    put32(info, 0x10);
    info.push_back('\0');
    set32(info, 0x10, static_cast<std::uint32_t>(info.size()));
    info += ascii_only(spec.target);
    info.push_back('\0');
    set32(info, 0x18, static_cast<std::uint32_t>(info.size()));
    info.push_back('\0');
    set32(info, 0x1C, static_cast<std::uint32_t>(info.size()));
    put_wide_z(info, spec.target);
    set32(info, 0x20, static_cast<std::uint32_t>(info.size()));
    put16(info, 0);
    set32(info, 0, static_cast<std::uint32_t>(info.size()));
    b += info;

    auto put_string = [&b](const std::string& s) {
        const std::u16string u = text::to_utf16(s);
        put16(b, static_cast<std::uint16_t>(u.size()));
        for (char16_t c : u) put16(b, c);
    };
    if (flags & kHasWorkingDir) put_string(spec.working_dir);
    if (flags & kHasArguments) put_string(spec.arguments);
    if (flags & kHasIconLocation) put_string(spec.icon_location);
    put32(b, 0);  // terminal block
    return b;
}

std::optional<std::string> without_arguments(std::string_view bytes) {
    Layout layout;
    try {
        layout = parse_layout(bytes, decode_latin1);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::string out(bytes);
    if (!(layout.link.flags & kHasArguments)) return out;
    out.erase(layout.args_begin, layout.args_end - layout.args_begin);
    const std::uint32_t flags = layout.link.flags & ~static_cast<std::uint32_t>(kHasArguments);
    for (int i = 0; i < 4; ++i) out[0x14 + i] = static_cast<char>((flags >> (8 * i)) & 0xFF);
    return out;
}

}  // namespace orvane::lnk
