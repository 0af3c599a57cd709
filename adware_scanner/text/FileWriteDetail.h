#pragma once
// What the two halves of the file changes (FileWrite.cpp for Windows,
// FileWriteLinux.cpp) share.

#include <filesystem>
#include <string>

namespace orvane::text::detail {

// A folder tree deeper than this is no real extension or profile; copying
// or removing it stops there instead of running out of stack or handles.
inline constexpr int kMaxDepth = 256;

// Why a copy stopped: turned into one FileError once what it made is gone.
struct CopyFailure {
    std::string action;
    std::filesystem::path path;
    int code;
    std::string reason;
};

// A short hidden name ".orvane-<kind>-...tmp" that no other call of any
// process picks.
std::string temporary_name(const char* kind);

// The folder holding `p` ("." for a bare name).
std::filesystem::path folder_of(const std::filesystem::path& p);

}  // namespace orvane::text::detail
