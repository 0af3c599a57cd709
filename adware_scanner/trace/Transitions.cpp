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
    const std::time_t seconds = static_cast<std::time_t>(microseconds / 1000000 - kEpochDelta);
    std::tm parts{};
#ifdef _WIN32
    if ((utc ? gmtime_s(&parts, &seconds) : localtime_s(&parts, &seconds)) != 0) return "?";
#else
    if (!(utc ? gmtime_r(&seconds, &parts) : localtime_r(&seconds, &parts))) return "?";
#endif
    char text[32];
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts) == 0) return "?";
    return text;
}

}  // namespace orvane::trace
