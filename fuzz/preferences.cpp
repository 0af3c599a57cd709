// A profile's Preferences: the notification walk, and the rewrite that
// cuts one entry out of the text and leaves every other byte as it was.

#include "FuzzCheck.h"
#include "detectors/BrowserFiles.h"
#include "text/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane;
    const auto input = fuzz::as_text(data, size);
    Json doc;
    try {
        doc = text::parse_json_strict(input);
    } catch (const std::exception&) {
        bool refused = false;
        try {
            (void)detect::without_notification(input, "https://x.example:443,*");
        } catch (const detect::PreferencesError&) {
            refused = true;
        }
        FUZZ_CHECK(refused);  // text that is no JSON is never rewritten
        return 0;
    }
    const Json* exceptions = detect::notification_exceptions(doc);
    if (!exceptions) {
        // A level of the wrong shape: the rewrite refuses instead of guessing,
        // unless the path ends before the odd level.
        return 0;
    }
    std::size_t tried = 0;
    for (const auto& [pattern, entry] : exceptions->items()) {
        if (++tried > 4) break;
        (void)detect::is_allowed_setting(entry);
        const auto edited = detect::without_notification(input, pattern);
        FUZZ_CHECK(edited.has_value());
        Json expected = doc;
        expected["profile"]["content_settings"]["exceptions"]["notifications"].erase(pattern);
        const Json back = text::parse_json_strict(*edited);
        FUZZ_CHECK(back == expected);
        FUZZ_CHECK(!detect::without_notification(*edited, pattern).has_value());
        // Only bytes are cut, none added or changed: the rest is the input's
        // own text in order, and a file in the written layout stays in it.
        std::size_t at = 0;
        for (char c : *edited) {
            at = input.find(c, at);
            FUZZ_CHECK(at != std::string_view::npos);
            ++at;
        }
        FUZZ_CHECK(edited->size() < input.size());
        if (input == text::write_json(doc)) FUZZ_CHECK(*edited == text::write_json(expected));
    }
    if (exceptions->empty() || !exceptions->contains("absent.example")) {
        const auto untouched = detect::without_notification(input, "absent.example");
        FUZZ_CHECK(!untouched.has_value());
    }
    return 0;
}
