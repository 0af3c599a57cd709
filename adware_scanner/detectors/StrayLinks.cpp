#include "detectors/StrayLinks.h"

#include "text/NativeName.h"
#include "text/WinPath.h"

namespace orvane::detect {
namespace {

constexpr std::size_t kMaxEntries = 10000;
constexpr std::size_t kMaxTarget = 4096;

// Whether the folder listing would take the link as an entry: it maps to a
// place on the scanned system with a folder or a regular file there.
bool followed_by_listings(const AdwareScanner& scanner, const std::string& path) {
    const auto native = scanner.native(path);
    if (native.empty()) return false;
    std::error_code ec;
    const auto type = std::filesystem::status(native, ec).type();
    return !ec && (type == std::filesystem::file_type::directory || type == std::filesystem::file_type::regular);
}

}  // namespace

std::vector<StrayLink> stray_links(const AdwareScanner& scanner, const std::string& folder) {
    std::vector<StrayLink> out;
    if (folder.empty()) return out;
    const auto dir = scanner.native(folder);
    if (dir.empty()) return out;
    std::error_code ec;
    std::size_t seen = 0;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end && seen < kMaxEntries;
         it.increment(ec), ++seen) {
        std::error_code type_ec;
        if (!it->is_symlink(type_ec) || type_ec) continue;
        StrayLink link;
        link.name = text::from_native_name(it->path().filename());
        if (link.name.find('\\') != std::string::npos) continue;  // never split into path steps
        link.path = text::win_join(folder, link.name);
        if (followed_by_listings(scanner, link.path)) continue;  // an ordinary entry of the folder
        std::error_code read_ec;
        const auto target = std::filesystem::read_symlink(it->path(), read_ec);
        if (read_ec) continue;
        link.target = text::from_native_name(target);
        if (link.target.size() > kMaxTarget) link.target.resize(kMaxTarget);
        out.push_back(std::move(link));
    }
    return out;
}

std::filesystem::path link_itself(const AdwareScanner& scanner, const std::string& path) {
    const std::string name = text::win_file_name(path);
    if (name.empty() || name == "." || name == "..") return {};
    const auto parent = scanner.native(text::win_parent(path));
    if (parent.empty()) return {};
    const auto entry = parent / text::to_native_path(name);
    std::error_code ec;
    if (!std::filesystem::is_symlink(entry, ec)) return {};
    return entry;
}

}  // namespace orvane::detect
