// HTTP for the Linux backend through libcurl: redirects followed, the
// environment's proxy settings, certificates checked; a connection or a
// read that stalls for the time-out ends the request.

#include "platform/offline/OfflinePlatform.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace orvane {
namespace {

std::size_t collect(char* data, std::size_t size, std::size_t count, void* sink) {
    static_cast<std::string*>(sink)->append(data, size * count);
    return size * count;
}

struct EasyCleanup {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListCleanup {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

HttpResponse OfflinePlatform::http_get(const std::string& url,
                                       const std::vector<std::pair<std::string, std::string>>& headers,
                                       int timeout_seconds) {
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    HttpResponse r;
    std::unique_ptr<CURL, EasyCleanup> curl(curl_easy_init());
    if (!curl) {
        r.error = "cannot start an HTTP request";
        return r;
    }
    std::unique_ptr<curl_slist, ListCleanup> list;
    for (const auto& [name, value] : headers) {
        curl_slist* next = curl_slist_append(list.get(), (name + ": " + value).c_str());
        if (next) {
            list.release();
            list.reset(next);
        }
    }
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout_seconds));
    // No byte for the time-out: the read has timed out.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeout_seconds));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        r.error = std::string("<urlopen error ") + (error[0] ? error : curl_easy_strerror(rc)) + ">";
        r.body.clear();
        return r;
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    if (r.status >= 400) {
        r.error = "HTTP Error " + std::to_string(r.status);
        r.body.clear();
        return r;
    }
    r.ok = true;
    return r;
}

}  // namespace orvane
