// Search terms from a pasted address, and the logged list.

#include "FuzzCheck.h"
#include "text/Utf8.h"
#include "trace/UrlTerms.h"

#include <algorithm>
#include <set>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane;
    const std::string input(fuzz::as_text(data, size));
    if (input.empty()) return 0;
    const trace::Terms t = trace::derive_terms(input);
    std::set<std::string> seen;
    for (const std::string& term : t.terms) {
        FUZZ_CHECK(text::is_valid(term));
        FUZZ_CHECK(text::to_lower(term) == term);
        FUZZ_CHECK(text::code_point_count(term) >= 5);
        FUZZ_CHECK(!trace::is_stop_word(term));
        FUZZ_CHECK(seen.insert(term).second);
    }
    const std::string logged = trace::format_term_list(t.terms);
    FUZZ_CHECK(logged.front() == '[' && logged.back() == ']');
    FUZZ_CHECK(text::is_valid(logged));
    FUZZ_CHECK(std::none_of(logged.begin(), logged.end(), [](char c) { return c == '\n' || c == '\r'; }));

    const std::string decoded = trace::percent_decode(input);
    FUZZ_CHECK(decoded.size() <= input.size() * 3);
    for (const auto& [key, value] : trace::parse_query(input)) FUZZ_CHECK(!key.empty() || !value.empty());
    return 0;
}
