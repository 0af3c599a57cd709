// The full-path rule (GetFullPathNameW's), on a path and a current folder.

#include "FuzzCheck.h"
#include "text/Utf8.h"
#include "text/WinPath.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane;
    const auto [path, cwd_text] = fuzz::split_at_nul(fuzz::as_text(data, size));
    // The current folder is always a full path itself.
    std::string cwd;
    std::string full;
    try {
        cwd = text::full_path_name(cwd_text, "C:\\");
        full = text::full_path_name(path, cwd);
    } catch (const std::exception&) {
        return 0;  // refused as a path: a documented outcome
    }
    if (text::is_valid(path) && text::is_valid(cwd_text)) FUZZ_CHECK(text::is_valid(full));
    // A full path on a drive names itself: resolving it again changes
    // nothing. (UNC and device forms are only checked for not crashing: the
    // drive filter never matches them, whatever their normal form.)
    const bool on_drive = full.size() >= 3 && full[1] == ':' && full[2] == '\\';
    if (!on_drive) return 0;
    std::string again;
    try {
        again = text::full_path_name(full, cwd);
    } catch (const std::exception&) {
        FUZZ_CHECK(!"a full path was refused the second time");
    }
    FUZZ_CHECK(again == full);
    return 0;
}
