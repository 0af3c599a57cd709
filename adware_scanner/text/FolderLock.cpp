#include "text/FolderLock.h"

#include "text/Files.h"

#include <string>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace orvane::text {

FolderLock::FolderLock(FolderLock&& other) noexcept {
#ifdef _WIN32
    mutex_ = std::exchange(other.mutex_, nullptr);
#else
    fd_ = std::exchange(other.fd_, -1);
#endif
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        release();
#ifdef _WIN32
        mutex_ = std::exchange(other.mutex_, nullptr);
#else
        fd_ = std::exchange(other.fd_, -1);
#endif
    }
    return *this;
}

FolderLock::~FolderLock() { release(); }

#ifndef _WIN32

bool FolderLock::held() const { return fd_ >= 0; }

void FolderLock::release() {
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

std::optional<FolderLock> FolderLock::acquire(const std::filesystem::path& folder, std::chrono::milliseconds timeout,
                                              const std::function<void()>& on_wait) {
    // Each call opens the folder afresh: flock belongs to the open file, so
    // a second holder in this same process waits like any other.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw FileError("cannot lock", folder, errno);
    FolderLock lock;
    lock.fd_ = fd;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool told = false;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
        if (errno != EWOULDBLOCK && errno != EINTR) throw FileError("cannot lock", folder, errno);
        if (!told && on_wait) on_wait();
        told = true;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool FolderLock::same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

#else

namespace {

// The folder's identity: volume serial number and file index.
std::optional<BY_HANDLE_FILE_INFORMATION> identity(const std::filesystem::path& folder, DWORD& error) {
    HANDLE h = CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL ok = GetFileInformationByHandle(h, &info);
    error = ok ? 0 : GetLastError();
    CloseHandle(h);
    if (!ok) return std::nullopt;
    return info;
}

}  // namespace

bool FolderLock::held() const { return mutex_ != nullptr; }

void FolderLock::release() {
    if (!mutex_) return;
    ReleaseMutex(static_cast<HANDLE>(mutex_));
    CloseHandle(static_cast<HANDLE>(mutex_));
    mutex_ = nullptr;
}

std::optional<FolderLock> FolderLock::acquire(const std::filesystem::path& folder, std::chrono::milliseconds timeout,
                                              const std::function<void()>& on_wait) {
    DWORD error = 0;
    const auto id = identity(folder, error);
    if (!id) throw FileError("cannot lock", folder, static_cast<int>(error));
    wchar_t name[96];
    _snwprintf(name, 96, L"Orvane.FolderLock.%08lx.%08lx%08lx", static_cast<unsigned long>(id->dwVolumeSerialNumber),
               static_cast<unsigned long>(id->nFileIndexHigh), static_cast<unsigned long>(id->nFileIndexLow));
    // Global, so that purges in other sessions exclude too; where this
    // process may not create global names, the session's own.
    HANDLE m = CreateMutexW(nullptr, FALSE, (std::wstring(L"Global\\") + name).c_str());
    if (!m && GetLastError() == ERROR_ACCESS_DENIED)
        m = CreateMutexW(nullptr, FALSE, (std::wstring(L"Local\\") + name).c_str());
    if (!m) throw FileError("cannot lock", folder, static_cast<int>(GetLastError()));
    FolderLock lock;
    DWORD r = WaitForSingleObject(m, 0);
    if (r == WAIT_TIMEOUT) {
        if (on_wait) on_wait();
        r = WaitForSingleObject(m, static_cast<DWORD>(timeout.count()));
    }
    // An abandoned mutex is owned now: its holder ended without releasing.
    if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) {
        lock.mutex_ = m;
        return lock;
    }
    const DWORD e = GetLastError();
    CloseHandle(m);
    if (r == WAIT_TIMEOUT) return std::nullopt;
    throw FileError("cannot lock", folder, static_cast<int>(e));
}

bool FolderLock::same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
    DWORD e = 0;
    const auto ia = identity(a, e);
    const auto ib = identity(b, e);
    return ia && ib && ia->dwVolumeSerialNumber == ib->dwVolumeSerialNumber &&
           ia->nFileIndexHigh == ib->nFileIndexHigh && ia->nFileIndexLow == ib->nFileIndexLow;
}

#endif

}  // namespace orvane::text
