// An extension's manifest.json name.

#include "FuzzCheck.h"
#include "detectors/BrowserFiles.h"
#include "text/Json.h"

// Checks the name lookup against a strict parse of the same bytes, expecting the fallback when
// parsing fails or no name exists.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane;
    const auto input = fuzz::as_text(data, size);
    const std::string name = detect::manifest_name(input, "fallback-id");
    try {
        const Json doc = text::parse_json_strict(input);
        if (doc.is_object() && doc.contains("name") && doc["name"].is_string())
            FUZZ_CHECK(name == doc["name"].get<std::string>());
        // A name that is not a string, as in {"name": 5}, meets neither condition, so its result
        // goes unchecked.
        if (!doc.is_object() || !doc.contains("name")) FUZZ_CHECK(name == "fallback-id");
    } catch (const std::exception&) {
        FUZZ_CHECK(name == "fallback-id");
    }
    return 0;
}
