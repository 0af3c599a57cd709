#include "text/Json.h"

#include "text/Utf8.h"

namespace orvane::text {

namespace {

// The deepest bracket nesting outside strings. Counted before parsing, so a
// hostile file of a million opening brackets costs one pass and no stack.
std::size_t nesting_depth(std::string_view text, std::size_t stop_above) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > stop_above) break;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

namespace {

template <class Document>
Document parse_strict(std::string_view text) {
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
        throw JsonError("Unexpected UTF-8 BOM: line 1 column 1 (char 0)");
    }
    if (!is_valid(text)) throw JsonError("invalid UTF-8 in JSON text");
    if (nesting_depth(text, kMaxJsonDepth) > kMaxJsonDepth)
        throw JsonError("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    try {
        return Document::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& e) {
        throw JsonError(e.what());
    }
}

}  // namespace

Json parse_json_strict(std::string_view text) { return parse_strict<Json>(text); }

nlohmann::json parse_json_strict_unordered(std::string_view text) { return parse_strict<nlohmann::json>(text); }

std::string write_json(const Json& value) {
    const std::string lf = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string out;
    out.reserve(lf.size() + lf.size() / 16);
    // Line feeds inside strings are escaped by dump(), so every raw one is a
    // structural line break.
    for (char c : lf) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

}  // namespace orvane::text
