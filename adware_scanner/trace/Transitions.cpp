#include "trace/Transitions.h"

#include <ctime>
#include <iterator>

namespace orvane::trace {
namespace {

struct Core {
    const char* ko;
    const char* en;
};

// In the order of Chromium's PageTransition core values (0 to 10).
constexpr Core kCores[] = {
    {"링크", "link"},
    {"주소 입력", "typed"},
    {"북마크", "bookmark"},
    {"자동 하위 프레임", "auto subframe"},
    {"하위 프레임", "manual subframe"},
    {"검색 제안", "generated"},
    {"자동 최상위 창", "auto toplevel"},
    {"양식 제출", "form submit"},
    {"새로 고침", "reload"},
    {"검색 키워드", "keyword"},
    {"검색 키워드 생성", "keyword generated"},
};

struct Qualifier {
    std::uint32_t bit;
    const char* ko;
    const char* en;
};

constexpr Qualifier kQualifiers[] = {
    {kTransitionServerRedirect, "서버 리디렉션", "server redirect"},
    {kTransitionClientRedirect, "클라이언트 리디렉션", "client redirect"},
    {kTransitionFromApi, "API", "API"},
    {kTransitionHomePage, "홈 페이지", "home page"},
    {kTransitionFromAddressBar, "주소창", "address bar"},
    {kTransitionForwardBack, "앞으로/뒤로", "forward/back"},
};

}  // namespace

std::string transition_core_name(std::uint32_t transition, Lang lang) {
    const std::uint32_t core = transition & kTransitionCoreMask;
    if (core < std::size(kCores)) return lang == Lang::Korean ? kCores[core].ko : kCores[core].en;
    return (lang == Lang::Korean ? "유형 " : "type ") + std::to_string(core);
}

std::string transition_label(std::uint32_t transition, Lang lang) {
    std::string label = transition_core_name(transition, lang);
    for (const Qualifier& q : kQualifiers)
        if (transition & q.bit) label += std::string("/") + (lang == Lang::Korean ? q.ko : q.en);
    return label;
}

bool is_redirect(std::uint32_t transition) {
    return (transition & (kTransitionServerRedirect | kTransitionClientRedirect)) != 0;
}

std::string format_chromium_time(std::int64_t microseconds, bool utc) {
    // 1601-01-01 to 1970-01-01 in seconds.
    constexpr std::int64_t kEpochDelta = 11644473600;
    // Years 1601 to 9999 only; anything else is no time a browser wrote.
    if (microseconds < 0 || microseconds > 265046774400000000) return "?";
    const std::int64_t unix_seconds = microseconds / 1000000 - kEpochDelta;
    std::tm parts{};
    if (utc) {
        // Counted here: Windows' gmtime_s takes no time before 1970 or
        // after 3000, and a browser's "never" is 1601.
        std::int64_t days = unix_seconds / 86400, rest = unix_seconds % 86400;
        if (rest < 0) {
            rest += 86400;
            --days;
        }
        // Days since 1970-01-01 to a civil date (proleptic Gregorian).
        const std::int64_t z = days + 719468;
        const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
        const std::int64_t doe = z - era * 146097;
        const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        const std::int64_t mp = (5 * doy + 2) / 153;
        const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
        const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
        const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
        parts.tm_year = static_cast<int>(year - 1900);
        parts.tm_mon = static_cast<int>(month - 1);
        parts.tm_mday = static_cast<int>(day);
        parts.tm_hour = static_cast<int>(rest / 3600);
        parts.tm_min = static_cast<int>(rest / 60 % 60);
        parts.tm_sec = static_cast<int>(rest % 60);
    } else {
        const std::time_t seconds = static_cast<std::time_t>(unix_seconds);
#ifdef _WIN32
        if (localtime_s(&parts, &seconds) != 0) return "?";
#else
        if (!localtime_r(&seconds, &parts)) return "?";
#endif
    }
    char text[32];
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts) == 0) return "?";
    return text;
}

}  // namespace orvane::trace
