#pragma once
// Links in a folder that lead off the scanned system, dangle or loop. The
// folder listings pass over them, since nothing is ever read through them,
// but in a folder whose entries start programs (the Startup folders) such a
// link is itself what adware planted: a file on the volume, whose target
// text is the evidence. It is reported by its own name, and a purge moves
// the link, never anything at its target.

#include "AdwareScanner.h"

#include <filesystem>
#include <string>
#include <vector>

namespace orvane::detect {

struct StrayLink {
    std::string name;    // as listed
    std::string path;    // the link's Windows path
    std::string target;  // what it points at, as stored in the link (at most 4096 bytes)
};

// The stray links directly in `folder`, in listing order; at most 10,000
// entries of the folder are looked at.
std::vector<StrayLink> stray_links(const AdwareScanner& scanner, const std::string& folder);

// The link at `path` itself (never followed) as this machine names it; empty
// when nothing or no link is there.
std::filesystem::path link_itself(const AdwareScanner& scanner, const std::string& path);

}  // namespace orvane::detect
