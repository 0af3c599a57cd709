#pragma once
// A tiny HTTP server on 127.0.0.1 for tests of the HTTP client: each request
// is answered with the raw response its handler gives, or never answered
// when the handler gives nothing (the connection stays open until the
// server stops). Requests are recorded with their headers.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using SocketHandle = SOCKET;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <cerrno>
using SocketHandle = int;
#endif

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvane::testing {

class LoopbackHttpServer {
public:
    using Handler = std::function<std::optional<std::string>(const std::string& path)>;

    // A response sent in pieces with a pause before each piece after the
    // first; with `hold` the connection then stays open, silent, until the
    // server stops (a download that stalls), else it is closed.
    struct Paced {
        std::vector<std::string> pieces;
        std::chrono::milliseconds pause{0};
        bool hold = false;
    };
    using PacedHandler = std::function<Paced(const std::string& path)>;

    explicit LoopbackHttpServer(Handler handler)
        : LoopbackHttpServer(PacedHandler([handler = std::move(handler)](const std::string& path) {
              auto answer = handler(path);
              return answer ? Paced{{std::move(*answer)}} : Paced{{}, {}, true};
          })) {}

    explicit LoopbackHttpServer(PacedHandler handler) : handler_(std::move(handler)) {
#ifdef _WIN32
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
#endif
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        listen(listener_, 16);
        // Never blocked in accept: a connection the client dropped between
        // the wait and the accept (a client past its deadline) would
        // otherwise hold the server, and its destructor, for good.
        set_nonblocking(listener_);
        socklen_t len = sizeof(addr);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;
    ~LoopbackHttpServer() {
        stop_ = true;
        thread_.join();
        for (auto s : held_) close_socket(s);
        close_socket(listener_);
    }

    int port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::vector<std::string> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

    // A port on which nothing listens.
    static int closed_port() {
        LoopbackHttpServer probe([](const std::string&) { return std::optional<std::string>(); });
        return probe.port();
    }

    static std::string response(int status, const std::string& body, const std::string& extra_headers = "") {
        return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body;
    }

private:
    // A client that hangs up early (one that refuses an answer too long)
    // must not end the test program with SIGPIPE.
#ifdef MSG_NOSIGNAL
    static constexpr int kSendFlags = MSG_NOSIGNAL;
#else
    static constexpr int kSendFlags = 0;
#endif

    static void close_socket(SocketHandle s) {
#ifdef _WIN32
        closesocket(s);
#else
        close(s);
#endif
    }

    static void set_nonblocking(SocketHandle s) {
#ifdef _WIN32
        u_long on = 1;
        ioctlsocket(s, FIONBIO, &on);
#else
        fcntl(s, F_SETFL, fcntl(s, F_GETFL, 0) | O_NONBLOCK);
#endif
    }

    static bool would_block() {
#ifdef _WIN32
        return WSAGetLastError() == WSAEWOULDBLOCK;
#else
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
#endif
    }

    // Waits at most 50 ms for the socket to be readable (or writable);
    // every wait is that short so that a stop is seen in time.
    static bool ready(SocketHandle s, bool for_write) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        timeval tv{0, 50000};
        return select(static_cast<int>(s) + 1, for_write ? nullptr : &set, for_write ? &set : nullptr, nullptr, &tv) >
               0;
    }

    // The whole piece, unless the client hangs up or the server stops: a
    // client that stops reading (one that refused an answer too long and
    // keeps its connection) must not hold the server, nor its destructor.
    void send_all(SocketHandle client, const std::string& piece) {
        std::size_t sent = 0;
        while (sent < piece.size() && !stop_) {
            if (!ready(client, true)) continue;
            const auto n = send(client, piece.data() + sent, static_cast<int>(piece.size() - sent), kSendFlags);
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            else if (n < 0 && would_block())
                continue;
            else
                return;
        }
    }

    void serve() {
        while (!stop_) {
            if (!ready(listener_, false)) continue;
            const SocketHandle client = accept(listener_, nullptr, nullptr);
#ifdef _WIN32
            if (client == INVALID_SOCKET) continue;
#else
            if (client < 0) continue;
#endif
            set_nonblocking(client);
            std::string request;
            char buf[4096];
            // A client that connects and sends nothing holds the server only
            // until it stops.
            while (request.find("\r\n\r\n") == std::string::npos && !stop_) {
                if (!ready(client, false)) continue;
                const auto got = recv(client, buf, sizeof buf, 0);
                if (got < 0 && would_block()) continue;
                if (got <= 0) break;
                request.append(buf, static_cast<std::size_t>(got));
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(request);
            }
            const auto sp1 = request.find(' ');
            const auto sp2 = request.find(' ', sp1 + 1);
            const std::string path = sp1 == std::string::npos ? "" : request.substr(sp1 + 1, sp2 - sp1 - 1);
            const Paced answer = handler_(path);
            for (std::size_t i = 0; i < answer.pieces.size() && !stop_; ++i) {
                if (i > 0) std::this_thread::sleep_for(answer.pause);
                send_all(client, answer.pieces[i]);
            }
            if (answer.hold) {
                held_.push_back(client);  // silent from here on
                continue;
            }
            close_socket(client);
        }
    }

    PacedHandler handler_;
    SocketHandle listener_{};
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<SocketHandle> held_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

}  // namespace orvane::testing
