// The all-or-nothing writes of Files.h, and the helpers for names, moves,
// copies and removals that never follow a link: what both systems share
// (the naming and the messages), and the Windows half. The Linux half is in
// FileWriteLinux.cpp.

#include "text/FileWriteDetail.h"
#include "text/Files.h"
#include "text/NativeName.h"
#include "text/ReadFile.h"
#include "text/Utf8.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <winternl.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#endif

namespace orvane::text {

namespace detail {

// Temporary names are short and fixed in shape, so that they fit beside a
// target whose own name is already as long as the file system allows.
std::string temporary_name(const char* kind) {
    static std::atomic<unsigned> counter{0};
    static const unsigned long long salt =
        std::random_device{}() ^
        static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
#ifdef _WIN32
    const unsigned long long pid = GetCurrentProcessId();
#else
    const unsigned long long pid = static_cast<unsigned long long>(::getpid());
#endif
    char buf[96];
    std::snprintf(buf, sizeof buf, ".orvane-%s-%llu-%u-%llx.tmp", kind, pid, counter++, salt & 0xFFFFFFFFull);
    return buf;
}

std::filesystem::path folder_of(const std::filesystem::path& p) {
    const auto parent = p.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

}  // namespace detail

namespace {

using detail::temporary_name;

// One character's sequence (or one stray byte) of UTF-8 starting at `at`.
std::size_t sequence_length(const std::string& s, std::size_t at) {
    const auto b = static_cast<unsigned char>(s[at]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    if (at + n > s.size()) return 1;
    for (std::size_t i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(s[at + i]) & 0xC0) != 0x80) return 1;
    return n;
}

// Length of a name in the file system's units.
std::size_t name_units(const std::string& name) {
#ifdef _WIN32
    return to_native_path(name).native().size();
#else
    return name.size();
#endif
}

}  // namespace

std::filesystem::path temporary_path_in(const std::filesystem::path& folder, const char* kind) {
    return folder / temporary_name(kind);
}

LeftoverSweep remove_leftover_temporaries(const std::filesystem::path& folder, const char* kind,
                                          const std::function<bool(const std::filesystem::path&)>& ours) {
    // The quarantine may hold many entries; a run stops far sooner than this.
    constexpr std::size_t kMostEntries = 100000;
    const std::string prefix = std::string(".orvane-") + kind + "-";
    LeftoverSweep sweep;
    std::error_code ec;
    // The folder itself, never a link put in its place: only this
    // program's own temporaries in its own folder are removed.
    if (std::filesystem::symlink_status(folder, ec).type() != std::filesystem::file_type::directory ||
        is_folder_reparse_point(folder))
        return sweep;
    std::filesystem::directory_iterator it(folder, ec), end;
    for (std::size_t seen = 0; !ec && it != end && seen < kMostEntries; it.increment(ec), ++seen) {
        const std::string name = from_native_name(it->path().filename());
        if (name.rfind(prefix, 0) != 0 || name.size() < prefix.size() + 4 ||
            name.compare(name.size() - 4, 4, ".tmp") != 0)
            continue;
        if (ours && !ours(it->path())) continue;
        const RemoveOutcome r = remove_tree_no_follow(it->path());
        if (r.error)
            sweep.failed.push_back(name + ": " + (r.reason.empty() ? system_error_text(r.error) : r.reason));
        else
            sweep.removed.push_back(name);
    }
    return sweep;
}

FileError::FileError(const std::string& action, const std::filesystem::path& path, int code, const std::string& reason)
    : std::runtime_error(action + " " + from_native_name(path) + ": " +
                         (reason.empty() ? system_error_text(code) : reason)),
      code_(code) {}

void write_new_file(const std::filesystem::path& path, const std::string& bytes) {
    if (!try_write_new_file(path, bytes)) {
#ifdef _WIN32
        throw FileError("cannot create", path, ERROR_FILE_EXISTS);
#else
        throw FileError("cannot create", path, EEXIST);
#endif
    }
}

std::string fit_file_name(const std::string& name, const std::string& suffix, bool keep_extension) {
    std::string stem = name;
    std::string extension;
    if (keep_extension) {
        const auto dot = name.rfind('.');
        // An extension longer than a quarter of the limit is no extension
        // a program would recognise; it is cut like the rest.
        if (dot != std::string::npos && dot != 0 && name_units(name.substr(dot)) <= kMaxNameUnits / 4) {
            stem = name.substr(0, dot);
            extension = name.substr(dot);
        }
    }
    const std::size_t fixed = name_units(suffix) + name_units(extension);
    if (name_units(stem) + fixed > kMaxNameUnits) {
        // Whole sequences only, from the front, while they fit.
        std::string kept;
        std::size_t at = 0;
        while (at < stem.size()) {
            const std::size_t n = sequence_length(stem, at);
            if (name_units(kept + stem.substr(at, n)) + fixed > kMaxNameUnits) break;
            kept += stem.substr(at, n);
            at += n;
        }
        stem = kept;
    }
    return stem + suffix + extension;
}

#ifdef _WIN32

// -------------------------------------------------------------- Windows

using detail::CopyFailure;
using detail::folder_of;
using detail::kMaxDepth;

namespace {

// Absolute paths get the \\?\ prefix, so that names past MAX_PATH work and
// nothing in them is reinterpreted.
std::wstring api_path(const std::filesystem::path& p) {
    std::wstring s = p.lexically_normal().native();
    for (auto& c : s)
        if (c == L'/') c = L'\\';
    if (s.size() >= 3 && s[1] == L':' && s[2] == L'\\') return L"\\\\?\\" + s;
    if (s.size() >= 2 && s[0] == L'\\' && s[1] == L'\\' && (s.size() < 3 || s[2] != L'?'))
        return L"\\\\?\\UNC" + s.substr(1);
    return s;
}

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    explicit Handle(HANDLE v) : h(v) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
    }
    bool ok() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
    void reset(HANDLE v) {
        if (ok()) CloseHandle(h);
        h = v;
    }
    int close_checked() {
        const HANDLE v = h;
        h = INVALID_HANDLE_VALUE;
        return CloseHandle(v) ? 0 : static_cast<int>(GetLastError());
    }
};

int last_error() { return static_cast<int>(GetLastError()); }

int write_all(HANDLE h, const char* data, std::size_t size) {
    while (size > 0) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(h, data, chunk, &written, nullptr)) return last_error();
        data += written;
        size -= written;
    }
    return 0;
}

DWORD attributes_of(const std::filesystem::path& p) { return GetFileAttributesW(api_path(p).c_str()); }

// What a path check says when a folder on the way is a reparse point.
constexpr int kReparseOnTheWay = ERROR_CANT_ACCESS_FILE;

std::wstring without_trailing_separators(std::wstring s) {
    while (s.size() > 7 && (s.back() == L'\\' || s.back() == L'/')) s.pop_back();
    return s;
}

// Opens `path` itself with `access` (its last step is never followed: a
// link is opened as the link) and checks that it was reached without
// passing a junction, folder link or any other reparse point on the way:
// the system's own name for what was opened (GetFinalPathNameByHandleW)
// must be the path asked for, ignoring case, long names taken for short
// ones; a reparse point on the way makes the two differ. 0 with `out`
// holding the handle, the system's error when the path cannot be opened (a
// missing one among them), or kReparseOnTheWay. A change then made through
// the handle acts on what was checked, whatever is swapped on the way after.
int open_checked(const std::filesystem::path& path, DWORD access, Handle& out) {
    const std::wstring asked = without_trailing_separators(api_path(std::filesystem::absolute(path)));
    Handle h(CreateFileW(asked.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.ok()) return last_error();
    std::wstring final_name(32768, L'\0');
    const DWORD n = GetFinalPathNameByHandleW(h.h, final_name.data(), static_cast<DWORD>(final_name.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= final_name.size()) return n == 0 ? last_error() : ERROR_BUFFER_OVERFLOW;
    final_name = without_trailing_separators(final_name.substr(0, n));
    const auto same = [&](const std::wstring& want) {
        return CompareStringOrdinal(final_name.c_str(), -1, want.c_str(), -1, TRUE) == CSTR_EQUAL;
    };
    bool matches = same(asked);
    if (!matches) {
        std::wstring long_name(32768, L'\0');
        const DWORD m = GetLongPathNameW(asked.c_str(), long_name.data(), static_cast<DWORD>(long_name.size()));
        matches = m > 0 && m < long_name.size() && same(without_trailing_separators(long_name.substr(0, m)));
    }
    if (!matches) return kReparseOnTheWay;
    out.reset(h.h);
    h.h = INVALID_HANDLE_VALUE;
    return 0;
}

int check_no_reparse_on_the_way(const std::filesystem::path& path) {
    Handle h(INVALID_HANDLE_VALUE);
    return open_checked(path, FILE_READ_ATTRIBUTES, h);
}

// Deletes what `h` was opened on (with DELETE access): the file, link or
// empty folder itself, by its handle, not by its name.
int delete_by_handle(HANDLE h) {
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = TRUE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) ? 0 : last_error();
}

const char* const kReparseReason = "a folder on the way is a junction or link";

void write_into(const std::filesystem::path& path, const std::string& bytes) {
    Handle h(CreateFileW(api_path(path).c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.ok()) throw FileError("cannot write", path, last_error());
    if (const int e = write_all(h.h, bytes.data(), bytes.size())) throw FileError("cannot write", path, e);
    if (!FlushFileBuffers(h.h)) throw FileError("cannot write", path, last_error());
    if (const int e = h.close_checked()) throw FileError("cannot write", path, e);
}

}  // namespace

std::string system_error_text(int code) {
    wchar_t* buf = nullptr;
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::wstring w = n && buf ? std::wstring(buf, n) : std::wstring();
    if (buf) LocalFree(buf);
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ')) w.pop_back();
    if (w.empty()) return "error " + std::to_string(code);
    return from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

void replace_file_contents(const std::filesystem::path& target, const std::string& bytes) {
    replace_file_with(target, [&](const std::filesystem::path& temporary) {
        // The temporary file exists and is empty; write_into appends.
        write_into(temporary, bytes);
    });
}

bool is_name_taken(int code) { return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS; }
bool is_not_found(int code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

int flush_folder(const std::filesystem::path&) { return 0; }

void replace_file_with(const std::filesystem::path& target,
                       const std::function<void(const std::filesystem::path& temporary)>& write) {
    const DWORD attrs = attributes_of(target);
    const bool had_target = attrs != INVALID_FILE_ATTRIBUTES;
    if (!had_target && !is_not_found(last_error())) throw FileError("cannot replace", target, last_error());
    if (had_target && (attrs & FILE_ATTRIBUTE_REPARSE_POINT))
        throw FileError("cannot replace", target, ERROR_CANT_ACCESS_FILE, "it is a link");
    if (had_target && (attrs & FILE_ATTRIBUTE_DIRECTORY))
        throw FileError("cannot replace", target, ERROR_ACCESS_DENIED, "not a regular file");

    const std::filesystem::path folder = folder_of(target);
    const std::filesystem::path temporary = folder / temporary_name("new");
    {
        Handle h(CreateFileW(api_path(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                             nullptr));
        if (!h.ok()) throw FileError("cannot create a new file in", folder, last_error());
    }
    try {
        write(temporary);
        {
            // Whatever wrote it, its bytes reach the disk before it takes the name.
            Handle h(CreateFileW(api_path(temporary).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!h.ok() || !FlushFileBuffers(h.h)) throw FileError("cannot write", target, last_error());
        }
        if (had_target) {
            // ReplaceFileW keeps the target's security descriptor, attributes
            // and streams. With a backup name, a failure half-way leaves the
            // old file under one of the two names, and it is put back.
            const std::filesystem::path backup = folder / temporary_name("old");
            if (!ReplaceFileW(api_path(target).c_str(), api_path(temporary).c_str(), api_path(backup).c_str(),
                              REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
                const int e = last_error();
                if (e == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
                    MoveFileExW(api_path(backup).c_str(), api_path(target).c_str(), MOVEFILE_WRITE_THROUGH);
                throw FileError("cannot replace", target, e);
            }
            DeleteFileW(api_path(backup).c_str());
        } else if (!MoveFileExW(api_path(temporary).c_str(), api_path(target).c_str(), MOVEFILE_WRITE_THROUGH)) {
            throw FileError("cannot create", target, last_error());
        }
    } catch (...) {
        DeleteFileW(api_path(temporary).c_str());
        throw;
    }
}

bool try_write_new_file(const std::filesystem::path& path, const std::string& bytes) {
    const std::filesystem::path folder = folder_of(path);
    const std::filesystem::path temporary = folder / temporary_name("new");
    {
        Handle h(CreateFileW(api_path(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                             nullptr));
        if (!h.ok()) throw FileError("cannot create a new file in", folder, last_error());
        int e = write_all(h.h, bytes.data(), bytes.size());
        if (!e && !FlushFileBuffers(h.h)) e = last_error();
        if (!e) e = h.close_checked();
        if (e) {
            DeleteFileW(api_path(temporary).c_str());
            throw FileError("cannot write", path, e);
        }
    }
    const int e = rename_no_replace(temporary, path);
    if (e) {
        DeleteFileW(api_path(temporary).c_str());
        if (is_name_taken(e)) return false;
        throw FileError("cannot create", path, e);
    }
    return true;
}

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // What is moved and the folder it goes into are opened and checked,
    // then the rename is made through their handles: the new name is taken
    // relative to the folder's handle, so neither can be swapped for a
    // junction between the check and the change. An existing name is
    // refused, and so is a move across volumes.
    Handle source(INVALID_HANDLE_VALUE), folder(INVALID_HANDLE_VALUE);
    if (const int e = open_checked(from, DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES, source)) return e;
    if (const int e = open_checked(folder_of(to), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE, folder)) return e;
    const std::wstring leaf = to.filename().native();
    if (leaf.empty() || leaf.find_first_of(L"\\/") != std::wstring::npos) return ERROR_INVALID_NAME;
    // Through the system call itself: it takes the new name relative to
    // the folder's handle, as kernelbase's wrapper does on Windows; Wine's
    // wrapper makes every name absolute first, which the call then refuses
    // beside a folder handle. The layout is FILE_RENAME_INFORMATION's.
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + (leaf.size() + 1) * sizeof(wchar_t), 0);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->RootDirectory = folder.h;  // and, from the zeroed buffer, no replacing
    info->FileNameLength = static_cast<DWORD>(leaf.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, leaf.data(), info->FileNameLength);
    IO_STATUS_BLOCK io{};
    const NTSTATUS status =
        NtSetInformationFile(source.h, &io, info, static_cast<ULONG>(buffer.size()), FileRenameInformation);
    if (status < 0) return static_cast<int>(RtlNtStatusToDosError(status));
    return 0;
}

namespace {

void copy_entry(const std::filesystem::path& from, const std::filesystem::path& to, int depth) {
    const DWORD attrs = attributes_of(from);
    if (attrs == INVALID_FILE_ATTRIBUTES) throw CopyFailure{"cannot read", from, last_error(), {}};
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A junction or folder link would be copied as what it points to;
        // it is refused. A file link is copied as the link.
        if (attrs & FILE_ATTRIBUTE_DIRECTORY)
            throw CopyFailure{"cannot copy", from, ERROR_CANT_ACCESS_FILE,
                              "it is a junction or link to a folder, which is not followed"};
        if (!CopyFileExW(api_path(from).c_str(), api_path(to).c_str(), nullptr, nullptr, nullptr,
                         COPY_FILE_COPY_SYMLINK | COPY_FILE_FAIL_IF_EXISTS))
            throw CopyFailure{"cannot copy the link", from, last_error(), {}};
        return;
    }
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        if (!CopyFileExW(api_path(from).c_str(), api_path(to).c_str(), nullptr, nullptr, nullptr,
                         COPY_FILE_FAIL_IF_EXISTS))
            throw CopyFailure{"cannot copy", from, last_error(), {}};
        Handle h(CreateFileW(api_path(to).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             nullptr));
        if (!h.ok() || !FlushFileBuffers(h.h)) throw CopyFailure{"cannot write the copy of", from, last_error(), {}};
        return;
    }
    if (depth > kMaxDepth)
        throw CopyFailure{"cannot copy", from, ERROR_CANT_RESOLVE_FILENAME, "folders nested too deep"};
    if (!CreateDirectoryW(api_path(to).c_str(), nullptr))
        throw CopyFailure{"cannot create the copy of", from, last_error(), {}};
    WIN32_FIND_DATAW fd{};
    const std::wstring pattern = api_path(from) + L"\\*";
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        if (last_error() == ERROR_FILE_NOT_FOUND) return;
        throw CopyFailure{"cannot read the folder", from, last_error(), {}};
    }
    struct FindCloser {
        HANDLE h;
        ~FindCloser() { FindClose(h); }
    } closer{find};
    do {
        const std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        copy_entry(from / name, to / name, depth + 1);
    } while (FindNextFileW(find, &fd));
    if (last_error() != ERROR_NO_MORE_FILES) throw CopyFailure{"cannot read the folder", from, last_error(), {}};
}

RemoveOutcome remove_entry(const std::filesystem::path& path, int depth) {
    // Each entry is opened itself and checked, then removed through that
    // handle: a folder on its way swapped for a junction meanwhile cannot
    // turn the removal onto what the junction points to. A folder's own
    // entries are listed (and removed, each checked the same way) before
    // the folder is opened for deleting: Wine refuses to list a folder
    // that is open for deleting.
    DWORD attrs = 0;
    {
        Handle look(INVALID_HANDLE_VALUE);
        if (const int e = open_checked(path, FILE_READ_ATTRIBUTES, look)) {
            if (is_not_found(e)) return {};
            return {e, false, path, e == kReparseOnTheWay ? kReparseReason : ""};
        }
        FILE_BASIC_INFO basic{};
        if (!GetFileInformationByHandleEx(look.h, FileBasicInfo, &basic, sizeof basic))
            return {last_error(), false, path, {}};
        attrs = basic.FileAttributes;
    }
    RemoveOutcome out;
    // A junction or link goes itself; what it points to is never entered.
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (depth > kMaxDepth) return {ERROR_CANT_RESOLVE_FILENAME, false, path, {}};
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW fd{};
        HANDLE find = FindFirstFileExW((api_path(path) + L"\\*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                       nullptr, 0);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = fd.cFileName;
                if (name != L"." && name != L"..") names.push_back(name);
            } while (FindNextFileW(find, &fd));
            FindClose(find);
        }
        for (const auto& n : names) {
            const RemoveOutcome inner = remove_entry(path / n, depth + 1);
            out.removed_any = out.removed_any || inner.removed_any;
            if (inner.error) return {inner.error, out.removed_any, inner.failed_at, inner.reason};
        }
    }
    Handle h(INVALID_HANDLE_VALUE);
    if (const int e = open_checked(path, DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, h))
        return {e, out.removed_any, path, e == kReparseOnTheWay ? kReparseReason : ""};
    if (attrs & FILE_ATTRIBUTE_READONLY) {
        // A read-only entry cannot be deleted until it is not.
        FILE_BASIC_INFO basic{};
        basic.FileAttributes =
            (attrs & ~FILE_ATTRIBUTE_READONLY) ? (attrs & ~FILE_ATTRIBUTE_READONLY) : FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(h.h, FileBasicInfo, &basic, sizeof basic);
    }
    if (const int e = delete_by_handle(h.h)) return {e, out.removed_any, path, {}};
    // The entry goes when its last handle closes.
    if (const int e = h.close_checked()) return {e, out.removed_any, path, {}};
    out.removed_any = true;
    return out;
}

}  // namespace

void copy_tree_no_follow(const std::filesystem::path& from, const std::filesystem::path& to) {
    for (const auto& p : {from, folder_of(to)}) {
        if (const int e = check_no_reparse_on_the_way(p))
            throw FileError("cannot copy", from, e, e == kReparseOnTheWay ? kReparseReason : "");
    }
    if (attributes_of(to) != INVALID_FILE_ATTRIBUTES) throw FileError("cannot create", to, ERROR_ALREADY_EXISTS);
    try {
        copy_entry(from, to, 0);
    } catch (const CopyFailure& f) {
        remove_entry(to, 0);
        throw FileError(f.action, f.path, f.code, f.reason);
    }
}

RemoveOutcome remove_tree_no_follow(const std::filesystem::path& path) { return remove_entry(path, 0); }

struct TreeMove::State {
    std::filesystem::path from;
    bool copied = false;
};

TreeMove::TreeMove(const std::filesystem::path& from) : s_(std::make_unique<State>()) { s_->from = from; }

TreeMove::~TreeMove() = default;

void TreeMove::copy_to(const std::filesystem::path& to) {
    copy_tree_no_follow(s_->from, to);
    s_->copied = true;
}

RemoveOutcome TreeMove::remove_source() {
    if (!s_->copied) return {ERROR_INVALID_FUNCTION, false, s_->from, "it was not copied"};
    return remove_tree_no_follow(s_->from);
}

bool exists_no_follow(const std::filesystem::path& path) {
    return !path.empty() && attributes_of(path) != INVALID_FILE_ATTRIBUTES;
}

Presence presence_no_follow(const std::filesystem::path& path, std::string* why) {
    if (path.empty()) return Presence::absent;
    if (attributes_of(path) != INVALID_FILE_ATTRIBUTES) return Presence::present;
    const int e = last_error();
    if (is_not_found(e)) return Presence::absent;
    if (why) *why = FileError("cannot reach", path, e).what();
    return Presence::unreachable;
}

#endif

}  // namespace orvane::text
