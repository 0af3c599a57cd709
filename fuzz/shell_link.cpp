// The shell-link reader and writer: any bytes read safely; a link written
// without its arguments reads back the same but for them; a link we make
// reads back as made.

#include "FuzzCheck.h"
#include "platform/offline/ShellLink.h"
#include "text/Utf8.h"

namespace {

std::string expand_nothing(const std::string& s) { return s; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane;
    const auto bytes = fuzz::as_text(data, size);
    if (const auto link = lnk::parse(bytes)) {
        const auto target = lnk::target_path(*link, expand_nothing);
        const auto stripped = lnk::without_arguments(bytes);
        FUZZ_CHECK(stripped.has_value());
        const auto again = lnk::parse(*stripped);
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(again->arguments.empty());
        FUZZ_CHECK((again->flags & lnk::kHasArguments) == 0);
        FUZZ_CHECK(lnk::target_path(*again, expand_nothing) == target);
        FUZZ_CHECK(again->working_dir == link->working_dir);
        FUZZ_CHECK(again->icon_location == link->icon_location);
        FUZZ_CHECK(again->name == link->name);
        FUZZ_CHECK(again->relative_path == link->relative_path);
        FUZZ_CHECK(lnk::without_arguments(*stripped) == stripped);
    } else {
        FUZZ_CHECK(!lnk::without_arguments(bytes).has_value());
    }

    // The same bytes as the texts of a new link (split at NULs).
    const std::string s(bytes);
    std::string parts[4];
    std::size_t at = 0;
    for (auto& part : parts) {
        const auto end = s.find('\0', at);
        part = text::sanitize(s.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    if (parts[0].empty()) return 0;
    const lnk::NewLink spec{parts[0], parts[1], parts[2], parts[3]};
    const std::string made = lnk::make_link(spec);
    const auto read = lnk::parse(made);
    FUZZ_CHECK(read.has_value());
    FUZZ_CHECK(lnk::target_path(*read, expand_nothing) == spec.target);
    FUZZ_CHECK(read->arguments == spec.arguments);
    FUZZ_CHECK(read->working_dir == spec.working_dir);
    FUZZ_CHECK(read->icon_location == spec.icon_location);
    return 0;
}
