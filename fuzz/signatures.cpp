// A signatures.json text laid over the built-in document, then read the way
// the detectors read it.

#include "AdwareScanner.h"
#include "FuzzCheck.h"
#include "detectors/common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane;
    Json merged;
    try {
        merged = merge_signature_text(fuzz::as_text(data, size));
    } catch (const std::exception&) {
        return 0;  // the engine logs it and keeps the built-in document
    }
    FUZZ_CHECK(merged.is_object());
    const Json defaults = default_signatures();
    for (const auto& [key, value] : defaults.items()) FUZZ_CHECK(merged.contains(key));
    for (const auto& [key, value] : merged.items()) {
        (void)detect::signature_words(merged, key.c_str());
        (void)detect::json_text(merged, key.c_str());
    }
    return 0;
}
