#include "text/WinPath.h"

#include <cctype>

namespace orvane::text {
namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }

bool has_drive(std::string_view p) {
    return p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':';
}

// Splits a normalised path into its root (kept verbatim) and the rest.
// Expects backslashes only.
std::size_t root_length(std::string_view p) {
    if (p.size() >= 4 && p[0] == '\\' && p[1] == '\\' && (p[2] == '?' || p[2] == '.') && p[3] == '\\') return 4;
    if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') {
        // \\server\share
        std::size_t i = 2;
        int parts = 0;
        while (i < p.size() && parts < 2) {
            std::size_t j = p.find('\\', i);
            if (j == std::string_view::npos) return p.size();
            ++parts;
            if (parts == 2) return j;
            i = j + 1;
        }
        return p.size();
    }
    if (has_drive(p) && p.size() >= 3 && p[2] == '\\') return 3;
    if (has_drive(p)) return 2;
    if (!p.empty() && p[0] == '\\') return 1;
    return 0;
}

std::string collapse(std::string_view root, std::string_view rest) {
    std::vector<std::string_view> segs;
    const bool trailing = !rest.empty() && rest.back() == '\\';
    std::size_t i = 0;
    while (i <= rest.size()) {
        std::size_t j = rest.find('\\', i);
        if (j == std::string_view::npos) j = rest.size();
        std::string_view seg = rest.substr(i, j - i);
        if (seg.empty() || seg == ".") {
        } else if (seg == "..") {
            if (!segs.empty()) segs.pop_back();
        } else {
            segs.push_back(seg);
        }
        i = j + 1;
    }
    std::string out(root);
    if (!out.empty() && out.back() != '\\' && !segs.empty()) out.push_back('\\');
    for (std::size_t k = 0; k < segs.size(); ++k) {
        if (k) out.push_back('\\');
        std::string_view seg = segs[k];
        // The last segment loses trailing dots and blanks, as Windows does.
        if (k + 1 == segs.size() && !trailing) {
            while (!seg.empty() && (seg.back() == '.' || seg.back() == ' ')) seg.remove_suffix(1);
        }
        out.append(seg);
    }
    if (trailing && !segs.empty()) out.push_back('\\');
    return out;
}

}  // namespace

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string full_path_name(std::string_view path, std::string_view cwd) {
    std::string p(path);
    for (char& c : p)
        if (c == '/') c = '\\';
    std::string cur(cwd);
    for (char& c : cur)
        if (c == '/') c = '\\';

    std::string base;
    std::string rest;
    std::size_t rl = root_length(p);
    if (rl >= 3 || (p.size() >= 2 && p[0] == '\\' && p[1] == '\\')) {
        // Drive-absolute, UNC or device path.
        base = p.substr(0, rl);
        rest = p.substr(rl);
        return collapse(base, rest);
    }
    if (rl == 2) {
        // "X:rest": relative to the current folder when it lies on X:,
        // otherwise to that drive's root.
        if (has_drive(cur) && iequals_ascii(cur.substr(0, 2), p.substr(0, 2))) {
            std::size_t crl = root_length(cur);
            const std::string tail = p.substr(2);
            return collapse(cur.substr(0, crl), tail.empty() ? cur.substr(crl) : cur.substr(crl) + "\\" + tail);
        }
        return collapse(p.substr(0, 2) + "\\", p.substr(2));
    }
    std::size_t crl = root_length(cur);
    if (rl == 1) {
        std::string croot = cur.substr(0, crl);
        if (croot.size() == 2) croot.push_back('\\');
        return collapse(croot, p.substr(1));
    }
    return collapse(cur.substr(0, crl), p.empty() ? cur.substr(crl) : cur.substr(crl) + "\\" + p);
}

std::string win_join(std::string_view base, std::string_view name) {
    std::string out(base);
    if (!out.empty() && !is_sep(out.back()) && !(out.size() == 2 && out[1] == ':')) out.push_back('\\');
    out.append(name);
    return out;
}

std::string win_file_name(std::string_view path) {
    std::size_t i = path.find_last_of("\\/");
    std::string_view tail = (i == std::string_view::npos) ? path : path.substr(i + 1);
    if (i == std::string_view::npos && has_drive(tail)) tail.remove_prefix(2);
    return std::string(tail);
}

std::string win_parent(std::string_view path) {
    std::size_t i = path.find_last_of("\\/");
    if (i == std::string_view::npos) return {};
    std::string_view head = path.substr(0, i);
    if (head.size() == 2 && head[1] == ':') return std::string(head) + "\\";
    return std::string(head);
}

std::string join_command_line(const std::vector<std::string>& args) {
    std::string out;
    for (std::size_t n = 0; n < args.size(); ++n) {
        const std::string& arg = args[n];
        if (n) out.push_back(' ');
        const bool quote = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
        if (quote) out.push_back('"');
        std::size_t backslashes = 0;
        for (char c : arg) {
            if (c == '\\') {
                ++backslashes;
            } else if (c == '"') {
                out.append(backslashes * 2 + 1, '\\');
                out.push_back('"');
                backslashes = 0;
            } else {
                out.append(backslashes, '\\');
                backslashes = 0;
                out.push_back(c);
            }
        }
        out.append(backslashes, '\\');
        if (quote) {
            out.append(backslashes, '\\');
            out.push_back('"');
        }
    }
    return out;
}

std::string escape_ps_single_quoted(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 8);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        out.push_back(c);
        if (c == '\'') {
            out.push_back(c);
        } else if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < s.size() &&
                   static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) & 0xC0) == 0x80) {
            // Only a whole sequence: a plain quote after a cut-off one must
            // still be doubled.
            const auto third = static_cast<unsigned char>(s[i + 2]);
            out.push_back(s[i + 1]);
            out.push_back(s[i + 2]);
            i += 2;
            if (third >= 0x98 && third <= 0x9B) out.append("\xE2\x80").push_back(static_cast<char>(third));
        }
    }
    return out;
}

}  // namespace orvane::text
