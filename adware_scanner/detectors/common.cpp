#include "detectors/common.h"

#include "text/NativeName.h"
#include "text/ReadFile.h"
#include "text/Utf8.h"
#include "text/WinPath.h"

#include <fstream>
#include <sstream>

#ifdef __linux__
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace orvane::detect {

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

bool contains_any(std::string_view text, const Words& words) {
    for (const auto& w : words)
        if (!w.empty() && contains(text, w)) return true;
    return false;
}

Words signature_words(const Json& doc, const char* key) {
    Words out;
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_array()) return out;
    for (const auto& entry : *it)
        if (entry.is_string() && !trim(entry.get_ref<const std::string&>()).empty())
            out.push_back(entry.get<std::string>());
    return out;
}

std::string json_text(const Json& obj, const char* key) {
    if (!obj.is_object()) return {};
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    return it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<Json> as_list(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_array()) return std::vector<Json>(value.begin(), value.end());
    return {value};
}

std::string trim(std::string_view s) {
    const char* ws = " \t\r\n\v\f";
    const auto first = s.find_first_not_of(ws);
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(ws);
    return std::string(s.substr(first, last - first + 1));
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out.append(sep);
        out += parts[i];
    }
    return out;
}

std::string extension_of(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    if (name.find_first_not_of('.') >= dot) return {};
    return text::to_lower(name.substr(dot));
}

bool loads_extension(std::string_view args_lower) {
    constexpr std::string_view kSwitch = "load-extension=";
    for (auto at = args_lower.find(kSwitch); at != std::string_view::npos; at = args_lower.find(kSwitch, at + 1)) {
        std::size_t start = at;
        int dashes = 0;
        while (start > 0 && args_lower[start - 1] == '-' && dashes < 2) {
            --start;
            ++dashes;
        }
        if (dashes == 0) continue;
        // The switch must start an argument: a blank or a quote before it.
        if (start == 0 || args_lower[start - 1] == ' ' || args_lower[start - 1] == '\t' ||
            args_lower[start - 1] == '\n' || args_lower[start - 1] == '\r' || args_lower[start - 1] == '"' ||
            args_lower[start - 1] == '\'')
            return true;
    }
    return false;
}

std::string full_task_name(const std::string& path, const std::string& name) {
    std::string joined = path;
    if (!path.empty() && path.back() != '\\' && path.back() != '/') joined += '\\';
    joined += name;
    return collapse_double_backslashes(joined);
}

std::string collapse_double_backslashes(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        out.push_back(s[i]);
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\\') ++i;
    }
    return out;
}

std::string expand_env_refs(const std::string& value, Platform& platform) {
    std::string out;
    std::size_t i = 0;
    while (i < value.size()) {
        const std::size_t open = value.find('%', i);
        if (open == std::string::npos) break;
        const std::size_t close = value.find('%', open + 1);
        if (close == std::string::npos) break;
        out.append(value, i, open - i);
        const std::string name = value.substr(open + 1, close - open - 1);
        const auto resolved = name.empty() ? std::nullopt : platform.get_env(name);
        if (resolved) {
            out += *resolved;
            i = close + 1;
        } else {
            // Keep the first '%'; the second may open the next reference.
            out.append(value, open, close - open);
            i = close;
        }
    }
    out.append(value, i, std::string::npos);
    return out;
}

namespace {

// A listed link: mapped again from its Windows path, so only a link that
// stays on the scanned system comes back, and only to a folder or a regular
// file. False when the entry is to be left out.
bool through_link(const AdwareScanner& scanner, FolderEntry& e) {
    e.native = scanner.native(e.path);
    if (e.native.empty()) return false;
    e.link = true;
    std::error_code ec;
    const auto target = std::filesystem::status(e.native, ec).type();
    if (ec) return false;
    if (target == std::filesystem::file_type::directory)
        e.folder = true;
    else if (target != std::filesystem::file_type::regular)
        return false;
    return true;
}

}  // namespace

#ifdef __linux__
namespace {

// One entry of a listing, typed as the listing says or, where it does not
// (some file systems), by a status call on the entry itself, never through
// a link. Pipes, sockets, devices and "." / ".." are left out.
void add_entry(const AdwareScanner& scanner, const std::string& folder, const std::string& native_folder, int dir_fd,
               const char* name, unsigned char type, std::vector<FolderEntry>& out) {
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) return;
    if (type == DT_UNKNOWN) {
        struct stat st {};
        if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;  // gone meanwhile
        type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
    }
    if (type != DT_LNK && type != DT_DIR && type != DT_REG) return;
    FolderEntry e;
    e.name = name;
    if (e.name.find('\\') != std::string::npos) return;
    e.path = text::win_join(folder, e.name);
    if (type == DT_LNK) {
        if (!through_link(scanner, e)) return;
    } else {
        std::string at = native_folder;
        if (at.empty() || at.back() != '/') at += '/';
        at += name;
        e.native = std::filesystem::path(std::move(at));
        e.folder = type == DT_DIR;
    }
    out.push_back(std::move(e));
}

}  // namespace

// Read straight from the kernel's listing: the library's iterator builds a
// full path object per entry and asks for the folder's status and flags,
// which on deep trees of small files is much of a search's time.
std::optional<std::vector<FolderEntry>> list_folder(const AdwareScanner& scanner, const std::string& folder,
                                                    const std::filesystem::path& native) {
    if (native.empty()) return std::nullopt;
    const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::vector<FolderEntry> out;
    alignas(8) char buffer[32768];
    bool ok = true;
    for (;;) {
        const ssize_t got = getdents64(fd, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* d = reinterpret_cast<const struct dirent64*>(buffer + at);
            if (d->d_reclen == 0) break;  // never from a sound kernel; no endless loop either way
            add_entry(scanner, folder, native.native(), fd, d->d_name, d->d_type, out);
            at += d->d_reclen;
        }
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return out;
}
#else
std::optional<std::vector<FolderEntry>> list_folder(const AdwareScanner& scanner, const std::string& folder,
                                                    const std::filesystem::path& native) {
    std::vector<FolderEntry> out;
    if (native.empty()) return std::nullopt;
    std::error_code ec;
    std::filesystem::directory_iterator it(native, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        // The entry's own type comes with the listing where the system gives
        // it, so most entries cost no extra look-up: the is_* tests use it,
        // where symlink_status() would ask the system again for every entry.
        std::error_code type_ec;
        std::filesystem::file_type type = std::filesystem::file_type::unknown;
        if (it->is_symlink(type_ec))
            type = std::filesystem::file_type::symlink;
        else if (!type_ec && it->is_directory(type_ec))
            type = std::filesystem::file_type::directory;
        else if (!type_ec && it->is_regular_file(type_ec))
            type = std::filesystem::file_type::regular;
        if (type_ec) continue;
        FolderEntry e;
        e.name = text::from_native_name(it->path().filename());
        if (e.name.find('\\') != std::string::npos) continue;
        e.path = text::win_join(folder, e.name);
        if (type == std::filesystem::file_type::symlink) {
            if (!through_link(scanner, e)) continue;
        } else if (type == std::filesystem::file_type::directory) {
            e.native = it->path();
            e.folder = true;
            // A junction (Windows) is a link too: never walked into, since
            // one may lead back up its own tree.
            e.link = text::is_folder_reparse_point(e.native);
        } else if (type == std::filesystem::file_type::regular) {
            e.native = it->path();
        } else {
            continue;  // pipe, socket, device
        }
        out.push_back(std::move(e));
    }
    if (ec) return std::nullopt;
    return out;
}
#endif

namespace {

void walk_folder(const AdwareScanner& scanner, const std::string& folder, const std::filesystem::path& native,
                 const NativeFileVisitor& on_file) {
    const auto entries = list_folder(scanner, folder, native);
    if (!entries) return;  // not listable: skipped with everything below it
    for (const auto& e : *entries)
        if (!e.folder) on_file(e.path, e.name, e.native);
    for (const auto& e : *entries)
        if (e.folder && !e.link) walk_folder(scanner, e.path, e.native, on_file);
}

}  // namespace

void walk_files(const AdwareScanner& scanner, const std::string& root,
                const std::function<void(const std::string& path, const std::string& name)>& on_file) {
    walk_folder(
        scanner, root, scanner.native(root),
        [&](const std::string& path, const std::string& name, const std::filesystem::path&) { on_file(path, name); });
}

void walk_files_native(const AdwareScanner& scanner, const std::string& root, const NativeFileVisitor& on_file) {
    walk_folder(scanner, root, scanner.native(root), on_file);
}

std::optional<std::string> read_file_bytes(const AdwareScanner& scanner, const std::string& path) {
    const auto file = scanner.native(path);
    if (file.empty()) return std::nullopt;
    text::FileRead read = text::read_regular_file(file);
    if (read.too_large)
        scanner.log("⚠️ 파일이 너무 커서 건너뜁니다: " + path + " (" + read.error + ")");
    return std::move(read.bytes);
}

std::optional<std::string> read_text_lower(const AdwareScanner& scanner, const std::string& path) {
    const auto bytes = read_file_bytes(scanner, path);
    if (!bytes) return std::nullopt;
    return text::to_lower(text::normalize_newlines(text::sanitize(*bytes, text::Invalid::Drop)));
}

}  // namespace orvane::detect
