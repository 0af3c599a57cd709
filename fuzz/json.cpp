// The strict JSON reader and the one writer.

#include "text/Json.h"
#include "FuzzCheck.h"
#include "text/Utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane;
    Json doc;
    try {
        doc = text::parse_json_strict(fuzz::as_text(data, size));
    } catch (const std::exception&) {
        return 0;
    }
    const std::string written = text::write_json(doc);
    FUZZ_CHECK(text::is_valid(written));
    const Json back = text::parse_json_strict(written);
    FUZZ_CHECK(back == doc);
    FUZZ_CHECK(text::write_json(back) == written);
    return 0;
}
