#include "text/Files.h"

#include "text/ReadFile.h"

namespace orvane::text {

std::optional<std::string> read_bytes(const std::filesystem::path& path) { return read_regular_file(path).bytes; }

}  // namespace orvane::text
