#include "text/Files.h"

#include "text/NativeName.h"

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace orvane::text {

std::optional<std::string> read_bytes(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return buf.str();
}

void write_new_file(const std::filesystem::path& path, const std::string& bytes) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) throw std::runtime_error("file exists: " + from_native_name(path));
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) {
            throw std::filesystem::filesystem_error("cannot create file", path,
                                                    std::make_error_code(std::errc::permission_denied));
        }
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            out.close();
            std::filesystem::remove(path, ec);
            throw std::filesystem::filesystem_error("cannot write file", path,
                                                    std::make_error_code(std::errc::io_error));
        }
        out.close();
        if (out.fail()) {
            std::filesystem::remove(path, ec);
            throw std::filesystem::filesystem_error("cannot write file", path,
                                                    std::make_error_code(std::errc::io_error));
        }
    }
}

void replace_file_contents(const std::filesystem::path& target, const std::string& bytes) {
    static std::atomic<unsigned> counter{0};
    auto tmp = target;
    tmp += ".orvane-" + std::to_string(counter++) + ".tmp";
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
    write_new_file(tmp, bytes);
    std::filesystem::rename(tmp, target, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(tmp, ignored);
        throw std::filesystem::filesystem_error("cannot replace file", target, ec);
    }
}

}  // namespace orvane::text
