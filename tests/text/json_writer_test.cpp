#include "text/Json.h"

#include <gtest/gtest.h>

using namespace orvane;

TEST(JsonWriter, WritesTheFileLayoutExactly) {
    Json doc = Json::array();
    Json item = Json::object();
    item["name"] = "작업 \"x\"\\y";
    item["ctrl"] = std::string("a\nb\x01\x1f", 5);
    item["pid"] = 1234;
    item["none"] = nullptr;
    item["empty"] = Json::object();
    item["list"] = Json::array({"a", 2});
    doc.push_back(item);

    const std::string expected =
        "[\r\n"
        "  {\r\n"
        "    \"name\": \"작업 \\\"x\\\"\\\\y\",\r\n"
        "    \"ctrl\": \"a\\nb\\u0001\\u001f\",\r\n"
        "    \"pid\": 1234,\r\n"
        "    \"none\": null,\r\n"
        "    \"empty\": {},\r\n"
        "    \"list\": [\r\n"
        "      \"a\",\r\n"
        "      2\r\n"
        "    ]\r\n"
        "  }\r\n"
        "]";
    EXPECT_EQ(text::write_json(doc), expected);
}

TEST(JsonWriter, KeepsMemberOrderAndReplacesInvalidUtf8) {
    Json doc = Json::object();
    doc["zeta"] = 1;
    doc["alpha"] = std::string("bad\xff");
    EXPECT_EQ(text::write_json(doc), "{\r\n  \"zeta\": 1,\r\n  \"alpha\": \"bad\uFFFD\"\r\n}");
}

TEST(JsonReader, RejectsByteOrderMarkAndBrokenText) {
    EXPECT_THROW(text::parse_json_strict("\xEF\xBB\xBF{}"), text::JsonError);
    EXPECT_THROW(text::parse_json_strict(""), text::JsonError);
    EXPECT_THROW(text::parse_json_strict("{\"a\": 1"), text::JsonError);
    EXPECT_THROW(text::parse_json_strict("{\"a\": \"\xff\"}"), text::JsonError);
    EXPECT_EQ(text::parse_json_strict(" {\"a\": [1]}\r\n")["a"][0], 1);
}
