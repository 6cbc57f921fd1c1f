// A TCP listener serving one client at a time: it cuts the received bytes into lines and lets any thread
// send whole lines back.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "plugins/telectl/net/LineFramer.h"

namespace telectl {

class LineServer {
public:
    using ConnectCallback = void (*)(void* userData);
    using LineHandler = void (*)(const std::string& line, void* owner);
    using Logger = std::function<void(const std::string& message)>;

    /// A received line longer than this drops the client.
    static constexpr std::size_t kMaxLineLength = LineFramer::kDefaultMaxLineLength;
    /// By default a write that makes no progress for this long drops the client.
    static constexpr int kWriteTimeoutMs = 5000;

    /// Listens on the IPv4 any-address (with loopbackOnly on 127.0.0.1 only) at `port` (0 picks a free port)
    /// and starts the network thread. Never throws for network errors: see listening() and error().
    explicit LineServer(int port, bool loopbackOnly = false);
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

    /// Writes text and one line feed to the client, whole and never interleaved with another line. Returns 0
    /// when sent, 1 when no client is connected or the write failed (the client is then dropped).
    /// Replies sent by handlers on the network thread are gathered and written once the received chunk is
    /// handled. Callable from any thread.
    int sendLine(std::string_view text);

    /// Runs on the network thread when a client is taken on; lines it sends reach the client first.
    void setConnectCallback(ConnectCallback callback, void* userData);
    /// Runs on the network thread when the client is lost or closed.
    void setDisconnectCallback(ConnectCallback callback, void* userData);
    /// Runs on the network thread for each complete line (without its line end, cut at a carriage return).
    void setLineHandler(LineHandler handler, void* owner);
    void setLogger(Logger logger);
    /// Changes how long a write may make no progress before the client is dropped.
    void setWriteTimeout(int milliseconds);

    bool connected() const;

    /// Closes the client's connection; from another thread waits at most 1000 ms until it is cleaned up.
    void closeClient();

protected:
    /// For derived classes that must finish their own setup before lines can arrive: they call start().
    LineServer(int port, bool loopbackOnly, bool startNow);
    void start();
    /// Idempotent; a derived destructor calls it before its own members go away.
    void shutdown();
    bool onNetworkThread() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;  // shared with the network thread
};

}  // namespace telectl
