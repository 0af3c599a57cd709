#pragma once
// Shell links (.lnk), read and rewritten by the documented binary format.
// Pure functions over bytes: every offset is checked, so a truncated or
// malformed link is reported as unreadable instead of read out of bounds.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::lnk {

enum : std::uint32_t {
    kHasTargetIdList = 0x1,
    kHasLinkInfo = 0x2,
    kHasName = 0x4,
    kHasRelativePath = 0x8,
    kHasWorkingDir = 0x10,
    kHasArguments = 0x20,
    kHasIconLocation = 0x40,
    kIsUnicode = 0x80,
    kHasExpString = 0x200,
};

struct ShellLink {
    std::uint32_t flags = 0;
    std::string id_list_path;    // from the target ID list ("" when it names no file system path)
    std::string link_info_path;  // local base path + common path suffix, or network name + suffix
    std::string env_target;      // the environment-variables block, unexpanded
    std::string name;
    std::string relative_path;
    std::string working_dir;
    std::string arguments;
    std::string icon_location;
};

// Decodes ANSI strings of the link (code page names as iconv knows them).
using AnsiDecoder = std::function<std::string(std::string_view)>;

// Latin-1: every byte as the code point of the same value.
std::string decode_latin1(std::string_view bytes);

std::optional<ShellLink> parse(std::string_view bytes, const AnsiDecoder& ansi = decode_latin1);

// The target as WScript.Shell reports it: the environment block (expanded)
// when the link says it has one, else LinkInfo, else the ID list.
std::string target_path(const ShellLink& link, const std::function<std::string(const std::string&)>& expand);

// A new link to a local file, for fixtures and the sample volume: LinkInfo
// with the local path, then the strings that are given.
struct NewLink {
    std::string target;
    std::string arguments;
    std::string working_dir;
    std::string icon_location;
};
std::string make_link(const NewLink& spec);

// The same link without its arguments: every other byte kept as it was.
// nullopt when the link cannot be parsed.
std::optional<std::string> without_arguments(std::string_view bytes);

}  // namespace orvane::lnk
