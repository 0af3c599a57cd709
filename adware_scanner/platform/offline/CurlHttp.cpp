// HTTP for the Linux backend through libcurl: redirects followed, the
// environment's proxy settings, certificates checked; a connection or a
// read that stalls for the time-out ends the request, as a WinHTTP receive
// time-out does. libcurl's low-speed rule would not do: it averages over
// its window, so a download that stalls after a burst fails only after
// about twice the time-out.
//
// Limits on top: the whole transfer ends at the deadline (libcurl's total
// time-out, which no trickle of bytes resets), and a body that grows past
// the bound ends it at once, whether the server announced a length or not;
// nothing of it is kept.

#include "platform/offline/OfflinePlatform.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

namespace orvane {
namespace {

// When the server last sent anything (a header line or body bytes).
struct Transfer {
    std::string* body;
    std::chrono::steady_clock::duration timeout;
    std::size_t max_bytes;  // 0: no bound
    std::chrono::steady_clock::time_point last_byte = std::chrono::steady_clock::now();
    bool stalled = false;
    bool too_large = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (t->max_bytes && size * count > t->max_bytes - t->body->size()) {
        t->too_large = true;
        return 0;  // any other count than given ends the transfer
    }
    t->body->append(data, size * count);
    t->last_byte = std::chrono::steady_clock::now();
    return size * count;
}

std::size_t header_line(char*, std::size_t size, std::size_t count, void* user) {
    static_cast<Transfer*>(user)->last_byte = std::chrono::steady_clock::now();
    return size * count;
}

// Called by libcurl about once a second while it waits, and whenever data
// moves; a non-zero answer ends the transfer.
int check_stall(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (std::chrono::steady_clock::now() - t->last_byte < t->timeout) return 0;
    t->stalled = true;
    return 1;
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
                                       int timeout_seconds, const HttpLimits& limits) {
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
    // No byte for the time-out, from the start or since the last one: the
    // read has timed out.
    Transfer transfer{&r.body, std::chrono::seconds(timeout_seconds), limits.max_body_bytes};
    if (limits.deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*limits.deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            r.error = "<urlopen error timed out>";
            return r;
        }
        // Covers connecting too: the shorter of the two limits applies.
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }
    // Refused from the announced length already, before any byte is read.
    if (limits.max_body_bytes)
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body_bytes));
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, check_stall);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, header_line);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        const std::string too_large = "the answer is larger than " + std::to_string(limits.max_body_bytes) + " bytes";
        const std::string why = transfer.stalled                ? std::string("timed out")
                                : transfer.too_large            ? too_large
                                : rc == CURLE_FILESIZE_EXCEEDED ? too_large
                                : error[0]                      ? std::string(error)
                                                                : std::string(curl_easy_strerror(rc));
        r.error = "<urlopen error " + why + ">";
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
