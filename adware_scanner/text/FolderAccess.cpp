#include "text/FolderAccess.h"

#ifdef _WIN32
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvane::text {

#ifdef _WIN32

bool others_can_write(const std::filesystem::path& folder) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &sd) != ERROR_SUCCESS)
        return false;
    // No list at all grants everything to everyone.
    bool open = dacl == nullptr;
    const wchar_t* const broad[] = {L"S-1-1-0", L"S-1-5-11", L"S-1-5-32-545", L"S-1-5-4"};
    const ACCESS_MASK writing = FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE | GENERIC_ALL | WRITE_DAC |
                                WRITE_OWNER | DELETE | FILE_DELETE_CHILD;
    for (DWORD i = 0; dacl && !open && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        const auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) continue;
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        if (!(allowed->Mask & writing)) continue;
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        for (const wchar_t* text : broad) {
            PSID wanted = nullptr;
            if (!ConvertStringSidToSidW(text, &wanted)) continue;
            const bool same = EqualSid(sid, wanted);
            LocalFree(wanted);
            if (same) open = true;
        }
    }
    LocalFree(sd);
    return open;
}

#else

bool others_can_write(const std::filesystem::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return false;
    if (st.st_mode & S_IWOTH) return true;
    return (st.st_mode & S_IWGRP) && st.st_gid != ::getegid();
}

#endif

}  // namespace orvane::text
