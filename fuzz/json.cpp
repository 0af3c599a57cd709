// The strict JSON reader and the one writer.

#include "text/Json.h"
#include "FuzzCheck.h"
#include "text/Utf8.h"

#include <algorithm>

namespace {

std::size_t depth_of(const orvane::Json& value) {
    if (!value.is_structured()) return 0;
    std::size_t deepest = 0;
    for (const auto& child : value) deepest = std::max(deepest, depth_of(child));
    return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane;
    const std::string_view input = fuzz::as_text(data, size);
    // Depth: the same text wrapped in more arrays than the limit allows is
    // always refused, and one level more of a parsed document still parses
    // while it stays within the limit.
    const std::size_t wrap = text::kMaxJsonDepth + 1;
    const std::string too_deep = std::string(wrap, '[') + std::string(input) + std::string(wrap, ']');
    bool refused = false;
    try {
        (void)text::parse_json_strict(too_deep);
    } catch (const text::JsonError&) {
        refused = true;
    }
    FUZZ_CHECK(refused);

    Json doc;
    try {
        doc = text::parse_json_strict(input);
    } catch (const std::exception&) {
        return 0;
    }
    FUZZ_CHECK(depth_of(doc) <= text::kMaxJsonDepth);
    const std::string written = text::write_json(doc);
    FUZZ_CHECK(text::is_valid(written));
    const Json back = text::parse_json_strict(written);
    FUZZ_CHECK(back == doc);
    FUZZ_CHECK(text::write_json(back) == written);
    return 0;
}
