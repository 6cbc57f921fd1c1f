// Command server benchmark helper.
//   serve                                   runs a CommandServer with a "noop" handler on a free loopback
//                                           port, prints the port, serves until standard input closes
//   rtt  PORT COUNT REQUEST REPLY           one request at a time; prints "p50_us p99_us mean_us"
//   pipe PORT COUNT DEPTH REQUEST REPLY     DEPTH requests written at once, then their replies read, repeated;
//                                           prints "requests_per_second"
// REQUEST and REPLY are sent and expected with C escapes \r and \n interpreted, so the same client measures
// any line server (e.g. "noop\n" / "+OK\n", or "PING\r\n" / "+PONG\r\n").
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "plugins/telectl/net/CommandServer.h"

namespace {

// Ignores its arguments and returns 0, so the timed work is the server's own handling around a
// handler that does nothing.
int32_t noop(const char*, const char*, char*, int32_t*) {
    return 0;
}

// Only the two-character sequences \n and \r become control characters; any other backslash,
// including a trailing one, is copied as is. For example "PING\r\n" gives 6 characters.
std::string unescape(const char* text) {
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\\' && p[1] == 'n') {
            out += '\n';
            ++p;
        } else if (*p == '\\' && p[1] == 'r') {
            out += '\r';
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

int connectTo(int port) {
    // TCP_NODELAY makes each small request leave at once instead of waiting to be merged, which
    // would add delay to every measured round trip.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    return fd;
}

void sendAll(int fd, const std::string& data) {
    // send may write only part of the data, so the loop continues from what is done; MSG_NOSIGNAL
    // turns a closed peer into an error here instead of a SIGPIPE that ends the process.
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            std::perror("send");
            std::exit(1);
        }
        done += static_cast<size_t>(n);
    }
}

// Reads until `bytes` reply bytes have arrived and checks them against the repeated reply.
void receiveReplies(int fd, const std::string& reply, size_t count, std::vector<char>& buffer) {
    // The expected length is the reply times count, for example "+OK\n" with a depth of 8 gives 32
    // bytes. The buffer must hold that many, and each recv asks only for the remainder so nothing
    // past these replies is read.
    const size_t want = reply.size() * count;
    size_t have = 0;
    while (have < want) {
        const ssize_t n = ::recv(fd, buffer.data() + have, want - have, 0);
        if (n <= 0) {
            std::fprintf(stderr, "connection closed after %zu of %zu reply bytes\n", have, want);
            std::exit(1);
        }
        have += static_cast<size_t>(n);
    }
    // Each reply slot is compared in turn, so a wrong or reordered reply stops the run.
    for (size_t i = 0; i < count; ++i) {
        if (std::memcmp(buffer.data() + i * reply.size(), reply.data(), reply.size()) != 0) {
            std::fprintf(stderr, "unexpected reply\n");
            std::exit(1);
        }
    }
}

int serve() {
    // Port 0 lets the server take a free loopback port, which port() then reports.
    telectl::CommandServer server(0, true);
    if (!server.listening()) {
        std::fprintf(stderr, "%s\n", server.error().c_str());
        return 1;
    }
    server.registerCommand("noop", noop);
    // endl flushes, so a script reading standard output gets the port before any client connects.
    std::cout << server.port() << std::endl;
    std::string ignored;
    // main only waits here; when standard input ends it returns and the server is destroyed.
    while (std::getline(std::cin, ignored)) {
    }
    return 0;
}

int roundTrip(int port, long count, const std::string& request, const std::string& reply) {
    const int fd = connectTo(port);
    std::vector<char> buffer(reply.size());
    // A tenth of count untimed round trips come first; counts below 10 give none.
    for (long i = 0; i < count / 10; ++i) {  // warm up
        sendAll(fd, request);
        receiveReplies(fd, reply, 1, buffer);
    }
    std::vector<double> micros;
    micros.reserve(static_cast<size_t>(count));
    for (long i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        sendAll(fd, request);
        receiveReplies(fd, reply, 1, buffer);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    ::close(fd);
    double mean = 0;
    for (double m : micros) mean += m;
    mean /= static_cast<double>(micros.size());
    std::sort(micros.begin(), micros.end());
    // The index is truncated, so with 1,000 samples p99 is sorted element 989 (0.99 × 999 =
    // 989.01).
    const auto at = [&](double q) { return micros[static_cast<size_t>(q * static_cast<double>(micros.size() - 1))]; };
    std::printf("%.2f %.2f %.2f\n", at(0.50), at(0.99), mean);
    return 0;
}

int pipelined(int port, long count, long depth, const std::string& request, const std::string& reply) {
    const int fd = connectTo(port);
    std::string batch;
    // The whole batch goes out in one sendAll, so the server receives depth requests back to back
    // before any reply is read.
    for (long i = 0; i < depth; ++i) batch += request;
    std::vector<char> buffer(reply.size() * static_cast<size_t>(depth));
    // The remainder of count is dropped: count 1000 with depth 64 gives 15 rounds, 960 requests,
    // and the rate below uses that number.
    const long rounds = std::max(1L, count / depth);
    for (long i = 0; i < rounds / 10; ++i) {  // warm up
        sendAll(fd, batch);
        receiveReplies(fd, reply, static_cast<size_t>(depth), buffer);
    }
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < rounds; ++i) {
        sendAll(fd, batch);
        receiveReplies(fd, reply, static_cast<size_t>(depth), buffer);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(fd);
    std::printf("%.0f\n", static_cast<double>(rounds * depth) / seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Each mode needs its exact argument count; anything else prints usage and returns 2.
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve" && argc == 2) return serve();
    if (mode == "rtt" && argc == 6)
        return roundTrip(std::atoi(argv[2]), std::atol(argv[3]), unescape(argv[4]), unescape(argv[5]));
    if (mode == "pipe" && argc == 7)
        return pipelined(std::atoi(argv[2]), std::atol(argv[3]), std::atol(argv[4]), unescape(argv[5]),
                         unescape(argv[6]));
    std::fprintf(stderr, "usage: %s serve | rtt PORT COUNT REQUEST REPLY | pipe PORT COUNT DEPTH REQUEST REPLY\n",
                 argv[0]);
    return 2;
}
