// UTF-8 lower-casing, whole and streamed.

#include "FuzzCheck.h"
#include "text/Utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane::text;
    const auto input = orvane::fuzz::as_text(data, size);
    const std::string lower = to_lower(input);
    FUZZ_CHECK(is_valid(lower));
    FUZZ_CHECK(to_lower(lower) == lower);
    FUZZ_CHECK(is_valid(sanitize(input)));

    // Fed in pieces whose lengths come from the input itself, the streamed
    // form equals the whole-text steps.
    const std::string whole = to_lower(normalize_newlines(sanitize(input, Invalid::Drop)));
    StreamLowerer stream;
    std::string out;
    std::size_t at = 0;
    std::size_t step = size > 0 ? (data[0] % 17) + 1 : 1;
    while (at < size) {
        const std::size_t n = std::min(step, size - at);
        stream.feed(input.substr(at, n), at + n == size, out);
        at += n;
        step = (step * 7 + data[at % size]) % 23 + 1;
    }
    if (size == 0) stream.feed({}, true, out);
    FUZZ_CHECK(out == whole);
    return 0;
}
