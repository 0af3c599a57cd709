// The hive-reading layer on arbitrary hive files: every reading call
// answers, with text that is valid UTF-8, or reports the key unreadable.

#include "platform/offline/Hive.h"
#include "FuzzCheck.h"
#include "text/Utf8.h"

#include <unistd.h>
#include <filesystem>
#include <fstream>

namespace {

// Each input overwrites one temporary file, which is then read by path: the root's sub-keys are
// listed, and for the root and up to four of them the values are enumerated and looked up again by
// name.
const std::filesystem::path& hive_file() {
    // The process id keeps fuzzers running in parallel from overwriting each other's file.
    static const std::filesystem::path p =
        std::filesystem::temp_directory_path() / ("orvane-fuzz-hive-" + std::to_string(::getpid()));
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane;
    {
        // The inner block closes the stream, so the bytes are flushed before the first read.
        std::ofstream out(hive_file(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const auto keys = hive::sub_keys(hive_file(), "");
    std::vector<std::string> to_visit = {""};
    if (keys)
        for (std::size_t i = 0; i < keys->size() && i < 4; ++i) {
            FUZZ_CHECK(text::is_valid((*keys)[i]));
            to_visit.push_back((*keys)[i]);
        }
    for (const auto& key : to_visit) {
        const auto values = hive::enum_values(hive_file(), key);
        if (!values) continue;
        for (const auto& v : *values) {
            FUZZ_CHECK(text::is_valid(v.name));
            FUZZ_CHECK(text::is_valid(v.data));
            // Only presence is required here; the data of the two readings is not compared.
            const auto one = hive::read_value(hive_file(), key, v.name);
            FUZZ_CHECK(one.has_value());
        }
    }
    return 0;
}
