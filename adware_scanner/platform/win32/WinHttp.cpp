// HTTP for the Windows backend through WinHTTP: the system's proxy
// settings, redirects and certificate checks are WinHTTP's defaults. The
// connect, send and receive time-outs are set, and so is the time-out for
// the response to start, which is the one that fires when a server accepts
// and never answers.

#include "platform/win32/Wide.h"
#include "platform/win32/Win32Platform.h"
#include "text/Utf8.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winhttp.h>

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

}  // namespace

HttpResponse Win32Platform::http_get(const std::string& url,
                                     const std::vector<std::pair<std::string, std::string>>& headers,
                                     int timeout_seconds) {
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
    const int ms = timeout_seconds * 1000;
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
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request.get(), &available)) return failure("read");
        if (available == 0) break;
        std::string chunk(available, '\0');
        DWORD got = 0;
        if (!WinHttpReadData(request.get(), chunk.data(), available, &got)) return failure("read");
        r.body.append(chunk.data(), got);
    }
    r.ok = true;
    return r;
}

}  // namespace orvane
