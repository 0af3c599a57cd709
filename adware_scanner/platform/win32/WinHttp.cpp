// HTTP for the Windows backend through WinHTTP: the system's proxy
// settings, redirects and certificate checks are WinHTTP's defaults. The
// connect, send and receive time-outs are set, and so is the time-out for
// the response to start, which is the one that fires when a server accepts
// and never answers.
//
// Limits on top: every wait is cut to what is left until the deadline
// (WinHTTP's own time-outs restart with each byte, so the read loop also
// checks the clock), and a body past the bound, announced or as it
// arrives, ends the request with nothing of it kept.

#include "platform/win32/Wide.h"
#include "platform/win32/Win32Platform.h"
#include "text/Utf8.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <memory>

namespace orvane {
using win32::narrow;
using win32::wide;

namespace {

struct InternetCloser {
    void operator()(void* h) const {
        if (h) WinHttpCloseHandle(h);
    }
};
using Internet = std::unique_ptr<void, InternetCloser>;

HttpResponse failure(const char* where) {
    HttpResponse r;
    r.error = std::string("<urlopen error ") + where + ": " + system_error_text(GetLastError()) + ">";
    return r;
}

HttpResponse failure_text(const std::string& why) {
    HttpResponse r;
    r.error = "<urlopen error " + why + ">";
    return r;
}

// The time-out for the next wait: the per-wait time-out, or what is left
// until the deadline when that is shorter; 0 when the deadline has passed.
DWORD wait_ms(int timeout_seconds, const HttpLimits& limits) {
    const long long per_wait = static_cast<long long>(timeout_seconds) * 1000;
    if (!limits.deadline) return static_cast<DWORD>(per_wait);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*limits.deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) return 0;
    return static_cast<DWORD>(std::min<long long>(per_wait, left));
}

bool set_wait(HINTERNET request, DWORD option, DWORD ms) {
    return WinHttpSetOption(request, option, &ms, sizeof(ms)) != FALSE;
}

}  // namespace

HttpResponse Win32Platform::http_get(const std::string& url,
                                     const std::vector<std::pair<std::string, std::string>>& headers,
                                     int timeout_seconds, const HttpLimits& limits) {
    std::wstring agent = L"Orvane";
    std::wstring extra;
    for (const auto& [name, value] : headers) {
        if (name == "User-Agent")
            agent = wide(value);
        else
            extra += wide(name + ": " + value + "\r\n");
    }
    std::wstring wurl = wide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wurl.c_str(), 0, 0, &parts)) return failure("bad address");
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    Internet session(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return failure("session");
    const int ms = static_cast<int>(wait_ms(timeout_seconds, limits));
    if (ms == 0) return failure_text("timed out");
    WinHttpSetTimeouts(session.get(), ms, ms, ms, ms);
    Internet connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return failure("connect");
    const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    Internet request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!request) return failure("request");
    DWORD response_timeout = static_cast<DWORD>(ms);
    WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_timeout,
                     sizeof(response_timeout));
    if (!WinHttpSendRequest(request.get(), extra.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : extra.c_str(),
                            extra.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
        return failure("send");
    if (!WinHttpReceiveResponse(request.get(), nullptr)) return failure("receive");
    const std::string too_large = "the answer is larger than " + std::to_string(limits.max_body_bytes) + " bytes";

    HttpResponse r;
    DWORD status = 0, size = sizeof(status);
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return failure("status");
    r.status = static_cast<long>(status);
    if (r.status >= 400) {
        r.error = "HTTP Error " + std::to_string(r.status);
        return r;
    }
    if (limits.max_body_bytes) {
        // Refused from the announced length already, before any byte is read.
        wchar_t length[32] = {};
        DWORD length_size = sizeof(length);
        if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, length,
                                &length_size, WINHTTP_NO_HEADER_INDEX)) {
            const unsigned long long announced = std::wcstoull(length, nullptr, 10);
            if (announced > limits.max_body_bytes) return failure_text(too_large);
        }
    }
    std::string chunk;
    for (;;) {
        const DWORD wait = wait_ms(timeout_seconds, limits);
        if (wait == 0) return failure_text("timed out");
        if (!set_wait(request.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, wait)) return failure("read");
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request.get(), &available)) {
            if (wait_ms(timeout_seconds, limits) == 0) return failure_text("timed out");
            return failure("read");
        }
        if (available == 0) break;
        const DWORD want = std::min<DWORD>(available, 64 * 1024);
        if (limits.max_body_bytes && want > limits.max_body_bytes - r.body.size()) return failure_text(too_large);
        chunk.resize(want);
        DWORD got = 0;
        if (!WinHttpReadData(request.get(), chunk.data(), want, &got)) return failure("read");
        r.body.append(chunk.data(), got);
    }
    if (wait_ms(timeout_seconds, limits) == 0) return failure_text("timed out");
    r.ok = true;
    return r;
}

}  // namespace orvane
