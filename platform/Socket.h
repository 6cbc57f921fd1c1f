// The few raw socket operations the line servers need beside Boost.Asio: a bounded write that another
// thread can end, and the listening socket's address option, both of which differ between POSIX and Winsock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

/// A native socket (a descriptor on POSIX systems, a SOCKET on Windows).
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

/// Writes every byte to a non-blocking socket. False when the peer takes nothing for `timeoutMs`, the socket
/// fails or has been shut down. Never raises SIGPIPE.
bool sendAll(SocketHandle socket, const char* data, std::size_t size, int timeoutMs);

/// Ends both directions of the connection: a writer blocked in sendAll gives up, the peer sees the close.
void shutdownSocket(SocketHandle socket);

/// Whether the peer is still there. Closed: it has ended the connection (or the connection failed), so reads can
/// only deliver what it sent before and then its end. Unknown: data waits to be read and its end, if any, may still
/// be behind it (on the peer's side when it sent more than the receive window holds; and Winsock has no "peer hung
/// up" flag at all); ask again once it has been read. Does not block.
enum class PeerState { Open, Closed, Unknown };
PeerState peerState(SocketHandle socket);

/// Turns on TCP keepalive: the first probe after idleSeconds without traffic, then one every intervalSeconds, and
/// the connection fails after `probes` unanswered ones. Where the system fixes the number of probes (older
/// Windows: 10), only the times are set. False when keepalive cannot be turned on.
bool enableKeepAlive(SocketHandle socket, int idleSeconds, int intervalSeconds, int probes);

/// Prepares a listening socket (opened, not yet bound): a port in TIME_WAIT after a restart can be bound again,
/// but a port another socket listens on cannot (on Windows SO_REUSEADDR would allow that; SO_EXCLUSIVEADDRUSE
/// is used there instead). False when the option cannot be set.
bool prepareListener(SocketHandle socket);

}  // namespace platform
