#pragma once
// How a browser got to a page, as Chromium's History records it in a
// visit's `transition`: a core type in the low byte and qualifier bits
// above it (redirects, chain ends, opened by an extension's API).

#include <cstdint>
#include <string>

namespace orvane::trace {

inline constexpr std::uint32_t kTransitionCoreMask = 0xFFu;
inline constexpr std::uint32_t kTransitionForwardBack = 0x01000000u;
inline constexpr std::uint32_t kTransitionFromAddressBar = 0x02000000u;
inline constexpr std::uint32_t kTransitionHomePage = 0x04000000u;
inline constexpr std::uint32_t kTransitionFromApi = 0x08000000u;
inline constexpr std::uint32_t kTransitionChainStart = 0x10000000u;
inline constexpr std::uint32_t kTransitionChainEnd = 0x20000000u;
inline constexpr std::uint32_t kTransitionClientRedirect = 0x40000000u;
inline constexpr std::uint32_t kTransitionServerRedirect = 0x80000000u;

enum class Lang { Korean, English };

// "link", "typed", ... for the core type; "type 42" for one Chromium has
// not defined (the value comes from a file anyone could have written).
std::string transition_core_name(std::uint32_t transition, Lang lang);

// The core type and then each qualifier worth telling a user about, joined
// with "/": "link/server redirect", "자동 최상위 창/API".
std::string transition_label(std::uint32_t transition, Lang lang);

// Whether the visit was reached by a redirect (the page before it sent the
// browser on) rather than by the user or a page they opened.
bool is_redirect(std::uint32_t transition);

// Chromium's time (microseconds since 1601-01-01 UTC) as this machine's
// local "YYYY-MM-DD HH:MM:SS", or in UTC when `utc`; "?" when out of range.
std::string format_chromium_time(std::int64_t microseconds, bool utc = false);

}  // namespace orvane::trace
