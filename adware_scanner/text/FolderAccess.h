#pragma once
// Who else may write into a folder of the program's own.

#include <filesystem>

namespace orvane::text {

// Whether users other than the owner (and the system's administrators) are
// granted writing into `folder`: on Linux the group (unless it is the
// running user's own) or everyone; on Windows an allowing entry of its
// access list for Everyone, Authenticated Users, Users or Interactive.
// False when it cannot be told.
bool others_can_write(const std::filesystem::path& folder);

}  // namespace orvane::text
