/*
 * Raw socket operations that differ between Winsock and POSIX, built as two sets of the same
 * functions chosen at compile time. sendAll keeps sending and, whenever the socket would block,
 * waits up to timeoutMs for it to become writable, so it ends on a stalled peer or a shut-down
 * socket instead of hanging. peerState looks at the socket without blocking or consuming data;
 * enableKeepAlive and prepareListener only set options.
 */
#include "platform/Socket.h"

#ifdef _WIN32
#include <winsock2.h>
// These two need winsock2.h first.
#include <mstcpip.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#endif

namespace platform {

#ifdef _WIN32

bool sendAll(SocketHandle socket, const char* data, std::size_t size, int timeoutMs) {
    const SOCKET s = static_cast<SOCKET>(socket);
    while (size > 0) {
        // send takes an int length, so chunks are capped at 0x10000000 bytes and the conversion
        // cannot overflow.
        const int chunk = size > 0x10000000 ? 0x10000000 : static_cast<int>(size);
        const int n = ::send(s, data, chunk, 0);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s, &writable);
            FD_SET(s, &failed);
            // timeoutMs is split into seconds and microseconds: 2500 gives 2 s and 500000 µs.
            timeval wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
            const int ready = ::select(0, nullptr, &writable, &failed, &wait);
            // Zero means the timeout passed and a negative value a select error; a socket in the
            // error set has failed.
            if (ready <= 0 || FD_ISSET(s, &failed)) return false;
            continue;
        }
        return false;
    }
    return true;
}

void shutdownSocket(SocketHandle socket) {
    ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
}

// Without a "peer hung up" poll flag an end is seen only once nothing is left before it.
PeerState peerState(SocketHandle socket) {
    const SOCKET s = static_cast<SOCKET>(socket);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval now{0, 0};
    // A zero timeout makes select only check readiness.
    const int ready = ::select(0, &readable, nullptr, nullptr, &now);
    if (ready < 0) return PeerState::Closed;
    if (ready == 0) return PeerState::Open;
    char byte;
    // Peeking leaves the byte for the reader: 0 is an orderly end, data gives Unknown, and
    // would-block means no data backed the readiness, so the peer counts as Open.
    const int n = ::recv(s, &byte, 1, MSG_PEEK);
    if (n == 0 || (n == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK)) return PeerState::Closed;
    return n > 0 ? PeerState::Unknown : PeerState::Open;
}

bool enableKeepAlive(SocketHandle socket, int idleSeconds, int intervalSeconds, int probes) {
    const SOCKET s = static_cast<SOCKET>(socket);
    tcp_keepalive settings{};
    settings.onoff = 1;
    // Winsock takes both times in milliseconds: 60 seconds becomes 60000.
    settings.keepalivetime = static_cast<ULONG>(idleSeconds) * 1000;
    settings.keepaliveinterval = static_cast<ULONG>(intervalSeconds) * 1000;
    DWORD returned = 0;
    if (::WSAIoctl(s, SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr, 0, &returned, nullptr, nullptr) != 0)
        return false;
    // Windows 10 1703 and later take the count (option 16, which older headers lack); earlier ones keep their own.
    constexpr int kKeepCount = 16;
    DWORD count = static_cast<DWORD>(probes);
    ::setsockopt(s, IPPROTO_TCP, kKeepCount, reinterpret_cast<const char*>(&count), sizeof count);
    return true;
}

bool prepareListener(SocketHandle socket) {
    BOOL on = TRUE;
    return ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&on),
                        sizeof on) == 0;
}

#else

bool sendAll(SocketHandle socket, const char* data, std::size_t size, int timeoutMs) {
    const int fd = static_cast<int>(socket);
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of
        // SIGPIPE.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            // With a negative timeoutMs, poll waits without limit.
            const int ready = ::poll(&p, 1, timeoutMs);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return false;  // no progress within the bound, or poll failed
            continue;                      // writable, or an error that the next send reports
        }
        // A send of zero bytes or any other error, such as EPIPE after shutdownSocket, ends with
        // false.
        return false;
    }
    return true;
}

void shutdownSocket(SocketHandle socket) {
    ::shutdown(static_cast<int>(socket), SHUT_RDWR);
}

PeerState peerState(SocketHandle socket) {
    const int fd = static_cast<int>(socket);
#ifdef POLLRDHUP
    // POLLRDHUP reports that the peer has stopped sending even while unread data is still queued.
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    int ready;
    do {
        // A zero timeout keeps this a check; EINTR is retried.
        ready = ::poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return PeerState::Closed;
    if (ready > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return PeerState::Closed;
    // The end of a stream that sent more than the receive window holds is still on the peer's side, behind the
    // unread data: only reading on tells whether it comes.
    return ready > 0 && (p.revents & POLLIN) != 0 ? PeerState::Unknown : PeerState::Open;
#else
    // Without POLLRDHUP an end is seen only once nothing is left before it.
    char byte;
    ssize_t n;
    do {
        // MSG_DONTWAIT keeps the peek from blocking even on a blocking socket.
        n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return PeerState::Closed;
    return n > 0 ? PeerState::Unknown : PeerState::Open;
#endif
}

bool enableKeepAlive(SocketHandle socket, int idleSeconds, int intervalSeconds, int probes) {
    const int fd = static_cast<int>(socket);
    const int on = 1;
    // Keepalive is switched on first; the three tuning options are each tried even after an
    // earlier one failed, and any failure makes the result false.
    if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) return false;
#ifdef TCP_KEEPIDLE
    bool ok = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds) == 0;
#else
    bool ok = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPALIVE, &idleSeconds, sizeof idleSeconds) == 0;  // macOS
#endif
    ok = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds) == 0 && ok;
    ok = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0 && ok;
    return ok;
}

bool prepareListener(SocketHandle socket) {
    int on = 1;
    return ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

#endif

}  // namespace platform
