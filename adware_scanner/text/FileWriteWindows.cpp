// The Windows half of Files.h. No change is made through a path string that
// the system would resolve again after it was checked: the folder that
// holds the target is opened and its final path checked to be the one
// asked for (no junction or link on the way), and every call after that
// names one entry relative to that open folder's handle (NtCreateFile with
// a root directory, FileRenameInformation with a root directory, deletion
// by the handle of what was opened). Inside a tree being copied or removed
// the same holds one level down at a time: each entry is opened relative to
// its open folder with FILE_OPEN_REPARSE_POINT (a junction or link is
// opened as itself, never followed), folders are listed through their
// handle, and an entry is checked to be the one that was looked at (volume
// and file index) before it is removed.

#include "text/FileWriteDetail.h"
#include "text/Files.h"
#include "text/NativeName.h"
#include "text/Utf8.h"

#ifdef _WIN32

#include <windows.h>
#include <winternl.h>

#include <aclapi.h>

#include <cstring>
#include <vector>

namespace orvane::text {

using detail::CopyFailure;
using detail::folder_of;
using detail::kMaxDepth;
using detail::temporary_name;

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
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (ok()) CloseHandle(h);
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

int dos_error(NTSTATUS status) { return static_cast<int>(RtlNtStatusToDosError(status)); }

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
const char* const kReparseReason = "a folder on the way is a junction or link";

std::string reason_for(int e) { return e == kReparseOnTheWay ? kReparseReason : ""; }

std::wstring without_trailing_separators(std::wstring s) {
    while (s.size() > 7 && (s.back() == L'\\' || s.back() == L'/')) s.pop_back();
    return s;
}

// The system's own name for what `h` is open on; 0 or the error.
int final_name_of(HANDLE h, std::wstring& name) {
    name.assign(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD n = GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return last_error();
        if (n < name.size()) {
            name = without_trailing_separators(name.substr(0, n));
            return 0;
        }
        name.assign(n + 1, L'\0');  // the size it needs, with its end
    }
    return ERROR_BUFFER_OVERFLOW;
}

bool same_name(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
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
    Handle h;
    h.reset(CreateFileW(asked.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.ok()) return last_error();
    std::wstring final_name;
    if (const int e = final_name_of(h.h, final_name)) return e;
    const auto same = [&](const std::wstring& want) { return same_name(final_name, want); };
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

// What a folder handle is opened with to act inside it, or only to read
// from it (a removal's rights are the entry's own, not its folder handle's).
constexpr DWORD kReadFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kFolderAccess = kReadFolderAccess | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY;

// The folder that holds `path`, opened and checked, and the name of `path`
// in it.
struct ParentFolder {
    Handle dir;
    std::wstring name;
    int error = 0;
};

void open_parent(const std::filesystem::path& path, ParentFolder& out, DWORD access = kFolderAccess) {
    // Trailing separators go; a root keeps its own.
    std::wstring s = path.lexically_normal().native();
    const std::size_t root = std::filesystem::path(s).root_path().native().size();
    while (s.size() > root && (s.back() == L'\\' || s.back() == L'/')) s.pop_back();
    const std::filesystem::path whole(s);
    out.name = whole.filename().native();
    if (out.name.empty() || out.name == L"." || out.name == L"..") {
        out.error = ERROR_INVALID_NAME;
        return;
    }
    out.error = open_checked(folder_of(whole), access, out.dir);
}

// Opens `name`, one entry of the open folder `dir`, relative to that
// folder's handle, so nothing above it is resolved again; the entry itself
// is opened, never what a junction or link there points to. A name with a
// separator or a stream in it is refused: it would reach elsewhere.
int open_at(HANDLE dir, const std::wstring& name, ACCESS_MASK access, ULONG disposition, ULONG options, Handle& out,
            ULONG share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, bool itself = true) {
    if (name.empty() || name == L"." || name == L".." || name.find_first_of(L"\\/:") != std::wstring::npos ||
        name.size() > 32767)
        return ERROR_INVALID_NAME;
    UNICODE_STRING us;
    us.Buffer = const_cast<wchar_t*>(name.data());
    us.Length = us.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, dir, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE h = nullptr;
    const NTSTATUS status = NtCreateFile(
        &h, access | SYNCHRONIZE, &oa, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
        options | (itself ? FILE_OPEN_REPARSE_POINT : 0) | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT,
        nullptr, 0);
    if (status < 0) return dos_error(status);
    out.reset(h);
    return 0;
}

// Which file a handle is open on, and what it is.
struct Identity {
    DWORD volume = 0;
    ULONGLONG index = 0;
    DWORD attributes = 0;
    bool folder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    bool reparse() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
    bool same_file(const Identity& o) const { return volume == o.volume && index == o.index; }
};

int identity_of(HANDLE h, Identity& id) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) return last_error();
    id.volume = info.dwVolumeSerialNumber;
    id.index = (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id.attributes = info.dwFileAttributes;
    return 0;
}

// Opens an entry to look at it; attributes only, which no other program's
// sharing mode refuses. What was opened must sit in the folder itself: the
// system's name for it is the folder's and one more step. Windows never
// follows the entry itself here; Wine follows a Linux symbolic link, which
// this check then refuses.
int look_at(HANDLE dir, const std::wstring& name, Handle& out, Identity& id, ACCESS_MASK also = 0) {
    if (const int e = open_at(dir, name, FILE_READ_ATTRIBUTES | also, FILE_OPEN, 0, out)) return e;
    std::wstring folder, entry;
    if (const int e = final_name_of(dir, folder)) return e;
    if (const int e = final_name_of(out.h, entry)) return e;
    if (!folder.empty() && folder.back() == L'\\') folder.pop_back();  // a drive's root
    const auto cut = entry.find_last_of(L'\\');
    if (cut == std::wstring::npos || !same_name(entry.substr(0, cut), folder)) return kReparseOnTheWay;
    return identity_of(out.h, id);
}

// Opens the entry again with `access` and checks it is still `want`.
int reopen_same(HANDLE dir, const std::wstring& name, ACCESS_MASK access, ULONG options, const Identity& want,
                Handle& out, bool itself = true) {
    if (const int e = open_at(dir, name, access, FILE_OPEN, options, out,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, itself))
        return e;
    Identity now;
    const int e = identity_of(out.h, now);
    if (e || !now.same_file(want)) {
        out.reset(INVALID_HANDLE_VALUE);  // never to act on what it is not
        return e ? e : ERROR_FILE_INVALID;
    }
    return 0;
}

// The names in a folder, through its handle: the folder listed is the one
// that was opened and checked. "." and ".." are left out.
int list_names(HANDLE dir, std::vector<std::wstring>& names) {
    std::vector<LONGLONG> buffer(64 * 1024 / sizeof(LONGLONG));
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!GetFileInformationByHandleEx(dir, kind, buffer.data(),
                                          static_cast<DWORD>(buffer.size() * sizeof(LONGLONG)))) {
            const int e = last_error();
            return e == ERROR_NO_MORE_FILES ? 0 : e;
        }
        kind = FileIdBothDirectoryInfo;
        const auto* at = reinterpret_cast<const unsigned char*>(buffer.data());
        for (;;) {
            const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
            const std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") names.push_back(name);
            if (entry->NextEntryOffset == 0) break;
            at += entry->NextEntryOffset;
        }
    }
}

// Deletes what `h` was opened on (with DELETE access): the file, link or
// empty folder itself, by its handle, not by its name.
int delete_by_handle(HANDLE h) {
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = TRUE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) ? 0 : last_error();
}

// Gives what `h` is open on (with DELETE access) the name `leaf` in the open
// folder `dir`. Through the system call itself: it takes the new name
// relative to the folder's handle, as kernelbase's wrapper does on Windows;
// Wine's wrapper makes every name absolute first, which the call then
// refuses beside a folder handle. The layout is FILE_RENAME_INFORMATION's;
// its first field is ReplaceIfExists (a BOOLEAN) for FileRenameInformation
// and a ULONG of flags for FileRenameInformationEx, both at offset 0.
NTSTATUS set_name(HANDLE h, HANDLE dir, const std::wstring& leaf, FILE_INFORMATION_CLASS kind, ULONG first) {
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + (leaf.size() + 1) * sizeof(wchar_t), 0);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    std::memcpy(buffer.data(), &first, kind == FileRenameInformation ? 1 : sizeof first);
    info->RootDirectory = dir;
    info->FileNameLength = static_cast<DWORD>(leaf.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, leaf.data(), info->FileNameLength);
    IO_STATUS_BLOCK io{};
    return NtSetInformationFile(h, &io, info, static_cast<ULONG>(buffer.size()), kind);
}

int rename_by_handle(HANDLE h, HANDLE dir, const std::wstring& leaf, bool replace) {
    if (leaf.empty() || leaf.find_first_of(L"\\/:") != std::wstring::npos) return ERROR_INVALID_NAME;
    const NTSTATUS status = set_name(h, dir, leaf, FileRenameInformation, replace ? 1 : 0);
    return status < 0 ? dos_error(status) : 0;
}

// The attributes a copy or a replacement keeps of its original, and those
// a program can set at all.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
constexpr DWORD kSettableAttributes = kKeptAttributes | FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY;

// No attributes, said so: 0 would leave them as they are.
DWORD plain(DWORD attributes) { return attributes ? attributes : FILE_ATTRIBUTE_NORMAL; }

int set_basic(HANDLE h, const FILE_BASIC_INFO& basic) {
    FILE_BASIC_INFO b = basic;
    return SetFileInformationByHandle(h, FileBasicInfo, &b, sizeof b) ? 0 : last_error();
}

// ---------------------------------------------------------------- removal

// Removes `name` in `dir` and all below it. Every entry is opened relative
// to its folder's handle and checked, just before it goes, to be the one
// that was looked at; with `expect`, the top must also be that file, so a
// tree swapped in since it was copied is left alone. A folder's entries are
// listed (and removed) before it is opened for deleting: Wine refuses to
// list a folder that is open for deleting.
RemoveOutcome remove_at(HANDLE dir, const std::wstring& name, const std::filesystem::path& shown, int depth,
                        const Identity* expect) {
    RemoveOutcome out;
    Identity id;
    {
        Handle look;
        if (const int e = look_at(dir, name, look, id)) {
            if (!is_not_found(e)) out = {e, false, shown, reason_for(e)};
            return out;
        }
    }
    if (expect && !id.same_file(*expect))
        return {ERROR_FILE_INVALID, false, shown, "something else took its place while it was being moved"};
    const std::string changed = "it changed while it was being removed";
    // A junction or link goes itself; what it points to is never entered.
    if (id.folder() && !id.reparse()) {
        if (depth > kMaxDepth) return {ERROR_CANT_RESOLVE_FILENAME, false, shown, "folders nested too deep"};
        std::vector<std::wstring> names;
        {
            Handle sub;
            if (const int e = reopen_same(dir, name, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                                          FILE_DIRECTORY_FILE, id, sub))
                return {e, false, shown, e == ERROR_FILE_INVALID ? changed : ""};
            if (const int e = list_names(sub.h, names)) return {e, false, shown, {}};
            for (const auto& n : names) {
                const RemoveOutcome inner = remove_at(sub.h, n, shown / n, depth + 1, nullptr);
                out.removed_any = out.removed_any || inner.removed_any;
                if (inner.error) return {inner.error, out.removed_any, inner.failed_at, inner.reason};
            }
        }
    }
    Handle h;
    if (const int e = reopen_same(dir, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0, id, h))
        return {e, out.removed_any, shown, e == ERROR_FILE_INVALID ? changed : ""};
    const bool read_only = (id.attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (read_only) {
        // A read-only entry cannot be deleted until it is not.
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = plain(id.attributes & kSettableAttributes & ~FILE_ATTRIBUTE_READONLY);
        set_basic(h.h, basic);
    }
    if (const int e = delete_by_handle(h.h)) {
        if (read_only) {  // it stays, and as it was
            FILE_BASIC_INFO basic{};
            basic.FileAttributes = id.attributes & kSettableAttributes;
            set_basic(h.h, basic);
        }
        return {e, out.removed_any, shown, {}};
    }
    // The entry goes when its last handle closes; one that another program
    // holds open goes when that program lets it go.
    if (const int e = h.close_checked()) return {e, out.removed_any, shown, {}};
    {
        // Wine removes a closed file by the name it was opened under, and
        // only while that name still leads to it: a file whose folder was
        // renamed meanwhile stays. Whatever kept it, it is not gone.
        Handle again;
        Identity now;
        if (look_at(dir, name, again, now) == 0 && now.same_file(id))
            return {ERROR_FILE_INVALID, out.removed_any, shown, "it is still there after it was deleted"};
    }
    out.removed_any = true;
    return out;
}

// ------------------------------------------------------------------- copy

void copy_bytes(HANDLE in, HANDLE out, const std::filesystem::path& shown) {
    std::vector<char> buf(1 << 16);
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(in, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr))
            throw CopyFailure{"cannot read", shown, last_error(), {}};
        if (n == 0) return;
        if (const int e = write_all(out, buf.data(), n)) throw CopyFailure{"cannot write the copy of", shown, e, {}};
    }
}

// A symbolic link or junction on a file: copied as the link, with its own
// reparse data, never what it names.
void copy_link_at(HANDLE link, HANDLE dst_dir, const std::wstring& dst_name, const std::filesystem::path& shown,
                  Identity* made) {
    std::vector<unsigned char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD n = 0;
    if (!DeviceIoControl(link, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(), static_cast<DWORD>(data.size()), &n,
                         nullptr))
        throw CopyFailure{"cannot read the link", shown, last_error(), {}};
    Handle out;
    if (const int e = open_at(dst_dir, dst_name, GENERIC_WRITE, FILE_CREATE, FILE_NON_DIRECTORY_FILE, out, 0))
        throw CopyFailure{"cannot create the copy of the link", shown, e, {}};
    if (made) identity_of(out.h, *made);
    DWORD unused = 0;
    if (!DeviceIoControl(out.h, FSCTL_SET_REPARSE_POINT, data.data(), n, nullptr, 0, &unused, nullptr))
        throw CopyFailure{"cannot create the copy of the link", shown, last_error(), {}};
}

// Copies the entry `name` of `src_dir` to `dst_name` in `dst_dir`; with
// `expect`, only while it is that file. `made`, when given, learns what the
// copy created there, the moment it did.
void copy_at(HANDLE src_dir, const std::wstring& name, HANDLE dst_dir, const std::wstring& dst_name,
             const std::filesystem::path& shown, int depth, const Identity* expect, Identity* made) {
    Handle look;
    Identity id;
    if (const int e = look_at(src_dir, name, look, id)) throw CopyFailure{"cannot read", shown, e, reason_for(e)};
    if (expect && !id.same_file(*expect))
        throw CopyFailure{"cannot copy", shown, 0, "it was replaced while it was being copied"};
    FILE_BASIC_INFO basic{};
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(look.h, FileBasicInfo, &basic, sizeof basic) ||
        (id.reparse() && !GetFileInformationByHandleEx(look.h, FileAttributeTagInfo, &tag, sizeof tag)))
        throw CopyFailure{"cannot read", shown, last_error(), {}};
    look.reset(INVALID_HANDLE_VALUE);
    const std::string changed = "it changed while it was being copied";
    // A reparse point that names nothing else (a compressed or cloud
    // file) holds its content behind its filter: it is read through it.
    const bool link = id.reparse() && (id.folder() || IsReparseTagNameSurrogate(tag.ReparseTag));
    const auto reopen = [&](ACCESS_MASK access, ULONG options, Handle& h) {
        if (const int e = reopen_same(src_dir, name, access, options, id, h, link || !id.reparse()))
            throw CopyFailure{e == ERROR_FILE_INVALID ? "cannot copy" : "cannot read", shown, e,
                              e == ERROR_FILE_INVALID ? changed : ""};
    };
    if (link) {
        // A junction or folder link would be copied as what it points to;
        // it is refused. A file link is copied as the link.
        if (id.folder())
            throw CopyFailure{"cannot copy", shown, ERROR_CANT_ACCESS_FILE,
                              "it is a junction or link to a folder, which is not followed"};
        Handle itself;
        reopen(FILE_READ_ATTRIBUTES | FILE_READ_EA, FILE_NON_DIRECTORY_FILE, itself);
        return copy_link_at(itself.h, dst_dir, dst_name, shown, made);
    }
    if (!id.folder()) {
        Handle in, out;
        reopen(GENERIC_READ, FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY, in);
        if (const int e = open_at(dst_dir, dst_name, GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, FILE_CREATE,
                                  FILE_NON_DIRECTORY_FILE, out, 0))
            throw CopyFailure{"cannot create the copy of", shown, e, {}};
        if (made) identity_of(out.h, *made);
        copy_bytes(in.h, out.h, shown);
        if (!FlushFileBuffers(out.h)) throw CopyFailure{"cannot write the copy of", shown, last_error(), {}};
        FILE_BASIC_INFO kept{};
        kept.CreationTime = basic.CreationTime;
        kept.LastWriteTime = basic.LastWriteTime;
        kept.FileAttributes = plain(basic.FileAttributes & kKeptAttributes);
        if (const int e = set_basic(out.h, kept)) throw CopyFailure{"cannot write the copy of", shown, e, {}};
        if (const int e = out.close_checked()) throw CopyFailure{"cannot write the copy of", shown, e, {}};
        return;
    }
    if (depth > kMaxDepth)
        throw CopyFailure{"cannot copy", shown, ERROR_CANT_RESOLVE_FILENAME, "folders nested too deep"};
    Handle src, dst;
    reopen(FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES, FILE_DIRECTORY_FILE, src);
    if (const int e =
            open_at(dst_dir, dst_name, kFolderAccess | FILE_WRITE_ATTRIBUTES, FILE_CREATE, FILE_DIRECTORY_FILE, dst))
        throw CopyFailure{"cannot create the copy of", shown, e, {}};
    if (made) identity_of(dst.h, *made);
    std::vector<std::wstring> names;
    if (const int e = list_names(src.h, names)) throw CopyFailure{"cannot read the folder", shown, e, {}};
    for (const auto& n : names) copy_at(src.h, n, dst.h, n, shown / n, depth + 1, nullptr, nullptr);
    FILE_BASIC_INFO kept{};
    kept.FileAttributes = FILE_ATTRIBUTE_DIRECTORY | (basic.FileAttributes & kKeptAttributes);
    set_basic(dst.h, kept);
}

// Copies the entry `name` of the open folder `src_dir` to `to` (which must
// not exist); with `expect`, only while it is that file.
void copy_from(HANDLE src_dir, const std::wstring& name, const std::filesystem::path& from,
               const std::filesystem::path& to, const Identity* expect) {
    ParentFolder dst;
    open_parent(to, dst);
    if (dst.error) throw FileError("cannot create", to, dst.error, reason_for(dst.error));
    {
        Handle there;
        Identity unused;
        if (look_at(dst.dir.h, dst.name, there, unused) == 0)
            throw FileError("cannot create", to, ERROR_ALREADY_EXISTS);
    }
    Identity made;
    try {
        copy_at(src_dir, name, dst.dir.h, dst.name, from, 0, expect, &made);
    } catch (const CopyFailure& f) {
        // What this copy made goes, and only that: a name taken by another
        // program in between is not this copy's to remove.
        if (made.index != 0 || made.volume != 0) remove_at(dst.dir.h, dst.name, to, 0, &made);
        throw FileError(f.action, f.path, f.code, f.reason);
    }
}

// ---------------------------------------------------------- replacement

// What a replaced file keeps of the file it replaces: its attributes, its
// creation time and, when it has one of its own (explicit or protected
// from its folder's), its access list. A file whose list is only what its
// folder passes on gets the same from the folder.
struct Kept {
    FILE_BASIC_INFO basic{};
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    bool own_dacl = false;
    bool protected_dacl = false;
    Kept() = default;
    Kept(const Kept&) = delete;
    Kept& operator=(const Kept&) = delete;
    ~Kept() {
        if (descriptor) LocalFree(descriptor);
    }
};

// 0, or the error that kept them from being read.
int read_kept(HANDLE target, Kept& kept) {
    if (!GetFileInformationByHandleEx(target, FileBasicInfo, &kept.basic, sizeof kept.basic)) return last_error();
    if (const DWORD e = GetSecurityInfo(target, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &kept.dacl,
                                        nullptr, &kept.descriptor))
        return static_cast<int>(e);
    if (!kept.dacl) return 0;  // no list: open to all, as a new file in most folders is not
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!GetSecurityDescriptorControl(kept.descriptor, &control, &revision)) return last_error();
    kept.protected_dacl = (control & SE_DACL_PROTECTED) != 0;
    ACL_SIZE_INFORMATION size{};
    if (!GetAclInformation(kept.dacl, &size, sizeof size, AclSizeInformation)) return last_error();
    bool explicit_entry = false;
    for (DWORD i = 0; i < size.AceCount && !explicit_entry; ++i) {
        void* ace = nullptr;
        if (GetAce(kept.dacl, i, &ace)) explicit_entry = !(static_cast<ACE_HEADER*>(ace)->AceFlags & INHERITED_ACE);
    }
    kept.own_dacl = kept.protected_dacl || explicit_entry;
    return 0;
}

// Renames the new file `h` over `leaf` in `dir` as one step that also
// replaces a file others hold open or that is read-only (POSIX semantics:
// the old file's name goes at once, its open handles keep it), where the
// system knows that (Windows 10 1809 on NTFS). Otherwise a plain
// replacing rename, after `unlock`, which makes a read-only target
// writable first and returns 0 or its error. An older system that knows
// the call but not the flag for read-only files refuses one as denied.
constexpr FILE_INFORMATION_CLASS kFileRenameInformationEx = static_cast<FILE_INFORMATION_CLASS>(65);
constexpr ULONG kRenameReplace = 0x1, kRenamePosix = 0x2, kRenameIgnoreReadOnly = 0x40;

int rename_over(HANDLE h, HANDLE dir, const std::wstring& leaf, bool read_only, const std::function<int()>& unlock) {
    if (leaf.empty() || leaf.find_first_of(L"\\/:") != std::wstring::npos) return ERROR_INVALID_NAME;
    const NTSTATUS status =
        set_name(h, dir, leaf, kFileRenameInformationEx, kRenameReplace | kRenamePosix | kRenameIgnoreReadOnly);
    constexpr NTSTATUS kNotImplemented = static_cast<NTSTATUS>(0xC0000002),
                       kInvalidInfoClass = static_cast<NTSTATUS>(0xC0000003),
                       kInvalidParameter = static_cast<NTSTATUS>(0xC000000D),
                       kInvalidDeviceRequest = static_cast<NTSTATUS>(0xC0000010),
                       kAccessDenied = static_cast<NTSTATUS>(0xC0000022),
                       kNotSupported = static_cast<NTSTATUS>(0xC00000BB);
    if (status >= 0) return 0;
    if (status != kNotImplemented && status != kInvalidInfoClass && status != kInvalidParameter &&
        status != kInvalidDeviceRequest && status != kNotSupported && !(read_only && status == kAccessDenied))
        return dos_error(status);
    if (const int e = unlock()) return e;
    return rename_by_handle(h, dir, leaf, true);
}

// Folders held open without sharing deletion: while held, none of them can
// be renamed, removed or swapped for a junction.
struct FolderHold {
    std::vector<HANDLE> handles;
    FolderHold() = default;
    FolderHold(const FolderHold&) = delete;
    FolderHold& operator=(const FolderHold&) = delete;
    ~FolderHold() {
        for (HANDLE h : handles) CloseHandle(h);
    }
    // `folder` and every folder above it; 0 or the error.
    int hold(const std::filesystem::path& folder) {
        std::filesystem::path p = std::filesystem::absolute(folder).lexically_normal();
        for (int depth = 0; depth <= kMaxDepth; ++depth) {
            const HANDLE h =
                CreateFileW(without_trailing_separators(api_path(p)).c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            if (h == INVALID_HANDLE_VALUE) return last_error();
            handles.push_back(h);
            if (!p.has_relative_path() || p.parent_path() == p) return 0;
            p = p.parent_path();
        }
        return ERROR_CANT_RESOLVE_FILENAME;
    }
};

// Replaces `target` by a new file that `fill` writes: through its handle,
// or, with `by_name`, under its path (`temporary`), for a writer that opens
// files itself. The new file is created in the checked folder, written,
// flushed, given what the old file keeps, then renamed over it through its
// handle. Any failure removes the new file and leaves the old one as it was.
void replace_through(const std::filesystem::path& target,
                     const std::function<void(HANDLE, const std::filesystem::path& temporary)>& fill, bool by_name) {
    ParentFolder parent;
    open_parent(target, parent);
    if (parent.error) throw FileError("cannot replace", target, parent.error, reason_for(parent.error));
    const HANDLE dir = parent.dir.h;
    Kept kept;
    Identity old_id;
    bool had_target = false;
    std::wstring leaf = parent.name;
    {
        Handle old;
        const int e = look_at(dir, parent.name, old, old_id, READ_CONTROL);
        if (e == kReparseOnTheWay) throw FileError("cannot replace", target, e, "it is a link");
        if (e && !is_not_found(e)) throw FileError("cannot replace", target, e);
        if (!e) {
            if (old_id.reparse()) throw FileError("cannot replace", target, ERROR_CANT_ACCESS_FILE, "it is a link");
            if (old_id.folder()) throw FileError("cannot replace", target, ERROR_ACCESS_DENIED, "not a regular file");
            had_target = true;
            if (const int f = read_kept(old.h, kept)) throw FileError("cannot read the attributes of", target, f);
            // The name as the file has it: renamed over under a short name
            // or another spelling, the new file would take that one.
            // Taken only when it leads to this very file.
            std::wstring full;
            if (final_name_of(old.h, full) == 0 && full.find_last_of(L'\\') != std::wstring::npos) {
                const std::wstring own = full.substr(full.find_last_of(L'\\') + 1);
                Handle again;
                Identity same;
                if (own != leaf && look_at(dir, own, again, same) == 0 && same.same_file(old_id)) leaf = own;
            }
        }
    }
    const DWORD attributes = kept.basic.FileAttributes & kKeptAttributes;
    const bool was_read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;

    const std::wstring temporary = to_native_path(temporary_name("new")).native();
    constexpr ACCESS_MASK kNewFileAccess = GENERIC_WRITE | DELETE | WRITE_DAC | FILE_WRITE_ATTRIBUTES;
    Handle tmp;
    if (const int e = open_at(dir, temporary, kNewFileAccess, FILE_CREATE, FILE_NON_DIRECTORY_FILE, tmp, 0))
        throw FileError("cannot create a new file in", folder_of(target), e);
    Identity made;
    if (const int e = identity_of(tmp.h, made)) {
        delete_by_handle(tmp.h);
        throw FileError("cannot create a new file in", folder_of(target), e);
    }
    // The target's own attributes, through the handle of the file that was
    // looked at and only while it is that file.
    const auto set_target_attributes = [&](DWORD a) {
        Handle h;
        if (const int e = reopen_same(dir, parent.name, FILE_WRITE_ATTRIBUTES, FILE_NON_DIRECTORY_FILE, old_id, h))
            return e;
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = plain(a);
        return set_basic(h.h, basic);
    };
    bool unlocked = false;  // the target's read-only attribute is off for the rename
    try {
        if (by_name) {
            // The writer's own handle must not meet this one's.
            tmp.close_checked();
            // The writer resolves the name itself: the folders on its way
            // are held so that none can be renamed or replaced meanwhile.
            FolderHold held;
            if (const int e = held.hold(folder_of(target))) throw FileError("cannot replace", target, e);
            fill(nullptr, folder_of(target) / temporary);
            // The name the writer used must have led to the file made here.
            Handle reached;
            Identity now;
            if (const int e = open_checked(folder_of(target) / temporary, FILE_READ_ATTRIBUTES, reached))
                throw FileError("cannot write", target, e, reason_for(e));
            if (const int e = identity_of(reached.h, now)) throw FileError("cannot write", target, e);
            if (!now.same_file(made))
                throw FileError("cannot write", target, ERROR_FILE_INVALID, "the new file was replaced");
            if (const int e = reopen_same(dir, temporary, kNewFileAccess, FILE_NON_DIRECTORY_FILE, made, tmp))
                throw FileError("cannot write", target, e);
        } else {
            fill(tmp.h, {});
        }
        // Whatever wrote it, its bytes reach the disk before it takes the name.
        if (!FlushFileBuffers(tmp.h)) throw FileError("cannot write", target, last_error());
        if (had_target) {
            if (kept.own_dacl) {
                const SECURITY_INFORMATION what =
                    DACL_SECURITY_INFORMATION |
                    (kept.protected_dacl ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
                if (const DWORD e = SetSecurityInfo(tmp.h, SE_FILE_OBJECT, what, nullptr, nullptr, kept.dacl, nullptr))
                    throw FileError("cannot give the new file the access list of", target, static_cast<int>(e));
            }
            // Read-only only once it has the name: a read-only new file
            // could not be removed should the rename fail.
            FILE_BASIC_INFO basic{};
            basic.CreationTime = kept.basic.CreationTime;
            basic.FileAttributes = plain(attributes & ~FILE_ATTRIBUTE_READONLY);
            if (const int e = set_basic(tmp.h, basic)) throw FileError("cannot write", target, e);
            const int e = rename_over(tmp.h, dir, leaf, was_read_only, [&] {
                if (!was_read_only) return 0;
                const int f =
                    set_target_attributes(kept.basic.FileAttributes & kSettableAttributes & ~FILE_ATTRIBUTE_READONLY);
                unlocked = f == 0;
                return f;
            });
            if (e) throw FileError("cannot replace", target, e);
        } else if (const int e = rename_by_handle(tmp.h, dir, parent.name, false)) {
            throw FileError("cannot create", target, e);
        }
    } catch (...) {
        if (!tmp.ok()) reopen_same(dir, temporary, DELETE, FILE_NON_DIRECTORY_FILE, made, tmp);
        if (tmp.ok()) delete_by_handle(tmp.h);
        // The old file is still there: it gets its attribute back.
        if (unlocked) {
            if (const int e = set_target_attributes(kept.basic.FileAttributes & kSettableAttributes)) {
                try {
                    throw;
                } catch (const FileError& failure) {
                    throw FileError("cannot replace", target, failure.code(),
                                    system_error_text(failure.code()) +
                                        "; it is left without its read-only attribute: " + system_error_text(e));
                }
            }
        }
        throw;
    }
    if (had_target && was_read_only) {
        // The content is in place; the attribute follows it. A system that
        // refuses that leaves a file that can be written, not a lost one.
        FILE_BASIC_INFO on{};
        on.FileAttributes = attributes;
        set_basic(tmp.h, on);
    }
    // Written, flushed and renamed: closing cannot undo any of it.
    tmp.close_checked();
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

bool is_name_taken(int code) { return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS; }
bool is_not_found(int code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

int flush_folder(const std::filesystem::path&) { return 0; }

void replace_file_contents(const std::filesystem::path& target, const std::string& bytes) {
    replace_through(
        target,
        [&](HANDLE h, const std::filesystem::path&) {
            if (const int e = write_all(h, bytes.data(), bytes.size())) throw FileError("cannot write", target, e);
        },
        false);
}

void replace_file_with(const std::filesystem::path& target,
                       const std::function<void(const std::filesystem::path& temporary)>& write) {
    replace_through(
        target, [&](HANDLE, const std::filesystem::path& temporary) { write(temporary); }, true);
}

bool try_write_new_file(const std::filesystem::path& path, const std::string& bytes) {
    ParentFolder parent;
    open_parent(path, parent);
    if (parent.error) throw FileError("cannot create", path, parent.error, reason_for(parent.error));
    Handle tmp;
    if (const int e = open_at(parent.dir.h, to_native_path(temporary_name("new")).native(), GENERIC_WRITE | DELETE,
                              FILE_CREATE, FILE_NON_DIRECTORY_FILE, tmp, 0))
        throw FileError("cannot create a new file in", folder_of(path), e);
    int e = write_all(tmp.h, bytes.data(), bytes.size());
    if (!e && !FlushFileBuffers(tmp.h)) e = last_error();
    if (e) {
        delete_by_handle(tmp.h);
        throw FileError("cannot write", path, e);
    }
    e = rename_by_handle(tmp.h, parent.dir.h, parent.name, false);
    if (e) {
        delete_by_handle(tmp.h);
        if (is_name_taken(e)) return false;
        throw FileError("cannot create", path, e);
    }
    tmp.close_checked();  // written, flushed and named: closing cannot undo it
    return true;
}

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // What is moved and the folder it goes into are opened and checked,
    // then the rename is made through their handles, so neither can be
    // swapped for a junction between the check and the change. An existing
    // name is refused, and so is a move across volumes.
    Handle source;
    if (const int e = open_checked(from, DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES, source)) return e;
    ParentFolder dest;
    open_parent(to, dest);
    if (dest.error) return dest.error;
    return rename_by_handle(source.h, dest.dir.h, dest.name, false);
}

void copy_tree_no_follow(const std::filesystem::path& from, const std::filesystem::path& to) {
    ParentFolder src;
    open_parent(from, src, kReadFolderAccess);
    if (src.error) throw FileError("cannot copy", from, src.error, reason_for(src.error));
    copy_from(src.dir.h, src.name, from, to, nullptr);
}

RemoveOutcome remove_tree_no_follow(const std::filesystem::path& path) {
    ParentFolder parent;
    open_parent(path, parent);
    if (parent.error) {
        if (is_not_found(parent.error)) return {};
        return {parent.error, false, path, reason_for(parent.error)};
    }
    return remove_at(parent.dir.h, parent.name, path, 0, nullptr);
}

// The folder that holds the tree stays open from the copy to the removal,
// and the removal takes only the entry that was copied.
struct TreeMove::State {
    std::filesystem::path from;
    ParentFolder parent;
    Identity top;
    bool copied = false;
};

TreeMove::TreeMove(const std::filesystem::path& from) : s_(std::make_unique<State>()) {
    s_->from = from;
    open_parent(from, s_->parent, kReadFolderAccess);
    if (s_->parent.error)
        throw FileError("cannot read the folder of", from, s_->parent.error, reason_for(s_->parent.error));
}

TreeMove::~TreeMove() = default;

void TreeMove::copy_to(const std::filesystem::path& to) {
    {
        Handle look;
        if (const int e = look_at(s_->parent.dir.h, s_->parent.name, look, s_->top))
            throw FileError("cannot read", s_->from, e);
    }
    copy_from(s_->parent.dir.h, s_->parent.name, s_->from, to, &s_->top);
    s_->copied = true;
}

RemoveOutcome TreeMove::remove_source() {
    if (!s_->copied) return {ERROR_INVALID_FUNCTION, false, s_->from, "it was not copied"};
    return remove_at(s_->parent.dir.h, s_->parent.name, s_->from, 0, &s_->top);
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

}  // namespace orvane::text

#endif
