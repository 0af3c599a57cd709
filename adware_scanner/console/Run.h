#pragma once

#include <string>
#include <vector>

namespace orvane::console {

// One run of orvane-scan with its arguments (without the program name);
// returns the exit code (see Options.h).
int run(const std::vector<std::string>& args);

}  // namespace orvane::console
