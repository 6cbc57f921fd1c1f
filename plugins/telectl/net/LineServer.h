// A TCP listener serving one client at a time: it cuts the received bytes into lines and lets any thread
// send whole lines back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "plugins/telectl/net/ClientAllowList.h"
#include "plugins/telectl/net/LineFramer.h"

namespace telectl {

class LineServer {
public:
    using ConnectCallback = void (*)(void* userData);
    using LineHandler = void (*)(const std::string& line, void* owner);
    using Logger = std::function<void(const std::string& message)>;

    /// A received line longer than this drops the client.
    static constexpr std::size_t kMaxLineLength = LineFramer::kDefaultMaxLineLength;
    /// By default a client that takes none of the data waiting for it for this long is dropped.
    static constexpr int kWriteTimeoutMs = 5000;
    /// By default a client with more than this waiting to be written is dropped.
    static constexpr std::size_t kOutputLimit = 16 * 1024 * 1024;
    /// Received lines wait (and nothing more is read) while more than this of their replies waits to be written.
    static constexpr std::size_t kPauseMark = 256 * 1024;

    /// TCP keepalive of the client's connection: a peer that vanished without a word is found within about
    /// idle + probes x interval seconds.
    struct KeepAlive {
        int idleSeconds = 30;
        int intervalSeconds = 10;
        int probes = 3;
    };

    struct ListenOptions {
        std::uint32_t address = 0;  // the IPv4 address listened on, in host byte order; 0: every address
        ClientAllowList allowedClients;
        KeepAlive keepAlive;
        /// false: the port is opened, but clients wait in the system's queue until start() (no banner, no command
        /// answered before what serves them exists).
        bool acceptAtOnce = true;
    };

    /// Listens on the IPv4 any-address (with loopbackOnly on 127.0.0.1 only) at `port` (0 picks a free port)
    /// and starts the network thread. Never throws for network errors: see listening() and error().
    explicit LineServer(int port, bool loopbackOnly = false);
    LineServer(int port, const ListenOptions& options);
    /// Closes the client (its disconnect callback runs once), stops listening and joins the network thread.
    /// From one of the server's own callbacks the thread is left to end by itself instead of being joined.
    virtual ~LineServer();
    LineServer(const LineServer&) = delete;
    LineServer& operator=(const LineServer&) = delete;

    bool listening() const;
    /// Why the port could not be opened; empty when listening.
    std::string error() const;
    /// The bound port number (the chosen one when constructed with 0).
    int port() const;

    /// Queues text and one line feed for the client, whole and in the order of the calls; the server's own thread
    /// writes it, so the caller never waits on the client. Returns 0 when queued, 1 when no client is connected
    /// or the client was dropped because its queue overflowed. Lines of other threads sent while the connect
    /// callback runs follow its lines. Callable from any thread.
    int sendLine(std::string_view text);

    /// Runs on the network thread when a client is taken on; lines it sends reach the client first.
    void setConnectCallback(ConnectCallback callback, void* userData);
    /// Runs on the network thread when the client is lost or closed.
    void setDisconnectCallback(ConnectCallback callback, void* userData);
    /// Runs on the network thread for each complete line (without its line end, cut at a carriage return).
    void setLineHandler(LineHandler handler, void* owner);
    void setLogger(Logger logger);
    /// Changes how long a client may take none of its waiting data before it is dropped.
    void setWriteTimeout(int milliseconds);
    /// Changes how much may wait to be written before the client is dropped.
    void setOutputLimit(std::size_t bytes);

    bool connected() const;

    /// Closes the client's connection; from another thread at once (waiting at most 1000 ms until it is cleaned
    /// up), from a handler once what it sent is written.
    void closeClient();

    /// Starts taking clients on (once; nothing when not listening).
    void start();

protected:
    /// For derived classes that must finish their own setup before lines can arrive: they call start().
    LineServer(int port, const ListenOptions& options, bool startNow);
    static ListenOptions loopbackOptions(bool loopbackOnly);
    /// Idempotent; a derived destructor calls it before its own members go away.
    void shutdown();
    bool onNetworkThread() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;  // shared with the network thread
};

}  // namespace telectl
