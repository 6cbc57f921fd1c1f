#include "plugins/telectl/net/LineServer.h"

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/Socket.h"
#include "plugins/telectl/net/LineFramer.h"

namespace telectl {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr char kRefusal[] = "-ERR 0 ANOTHER CLIENT CONNECTED!";
constexpr std::size_t kReceiveSize = 1023;
constexpr std::size_t kBatchFlushSize = 64 * 1024;
// A newcomer waits at most this long for a client that keeps sending to show whether it has closed; a client
// still sending after that is there, and the newcomer is refused.
constexpr auto kUndecidedLimit = std::chrono::milliseconds(2000);

}  // namespace

struct LineServer::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    asio::steady_timer acceptRetry{io};
    asio::steady_timer undecidedLimit{io};
    std::thread thread;
    std::atomic<std::thread::id> networkThread{};

    // Set once by the constructor.
    int boundPort = 0;
    bool isListening = false;
    std::string errorText;

    std::mutex lifeMutex;  // start and shutdown
    bool started = false;
    bool stopped = false;
    std::atomic<bool> stopping{false};
    std::atomic<bool> isConnected{false};
    std::atomic<int> writeTimeoutMs{kWriteTimeoutMs};

    // Network thread only.
    std::unique_ptr<tcp::socket> client;
    // A newcomer accepted while the client had already closed its end: it is taken on as soon as the read loop
    // has handled what that client sent before closing and has seen its end. While the client's data is still
    // unread its end may be behind it, so the newcomer is undecided until that data is read (or discarded).
    std::unique_ptr<tcp::socket> waiting;
    bool waitingUndecided = false;
    std::uint64_t undecidedRounds = 0;
    std::uint64_t clientGeneration = 0;
    LineFramer framer{kMaxLineLength};
    std::array<char, kReceiveSize> buffer{};
    bool batching = false;
    std::string batch;

    // The descriptor writers use; -1 when there is no client or it has been dropped. Whoever clears it shuts the
    // socket down, which wakes a writer blocked on it and ends the pending read.
    std::mutex fdMutex;
    platform::SocketHandle clientFd = platform::kNoSocket;
    // Held for the whole of one write, so lines never interleave; the socket is closed only under it.
    std::mutex writeMutex;

    std::mutex endedMutex;
    std::condition_variable endedCv;
    std::uint64_t clientsEnded = 0;

    mutable std::mutex callbackMutex;
    ConnectCallback connectCallback = nullptr;
    void* connectData = nullptr;
    ConnectCallback disconnectCallback = nullptr;
    void* disconnectData = nullptr;
    LineHandler lineHandler = nullptr;
    void* lineOwner = nullptr;
    Logger logger;

    void log(const std::string& message) {
        Logger copy;
        {
            std::lock_guard<std::mutex> lock(callbackMutex);
            copy = logger;
        }
        if (!copy) return;
        try {
            copy(message);
        } catch (...) {
        }
    }

    platform::SocketHandle currentFd() {
        std::lock_guard<std::mutex> lock(fdMutex);
        return clientFd;
    }

    // Any thread: makes the client unusable for writers at once; the network thread cleans up.
    bool dropClient() {
        std::lock_guard<std::mutex> lock(fdMutex);
        if (clientFd < 0) return false;
        platform::shutdownSocket(clientFd);
        clientFd = platform::kNoSocket;
        isConnected = false;
        // Winsock's shutdown does not end the pending read, so the network thread is told directly.
        asio::post(io, [this] {
            if (client && currentFd() < 0) cleanupClient();
        });
        return true;
    }

    bool writeLocked(const std::string& data) {
        std::lock_guard<std::mutex> lock(writeMutex);
        const platform::SocketHandle fd = currentFd();
        if (fd < 0) return false;
        if (platform::sendAll(fd, data.data(), data.size(), writeTimeoutMs.load())) return true;
        if (dropClient()) log("client does not take data (write failed or timed out); connection dropped");
        return false;
    }

    bool flushBatch() {
        if (batch.empty()) return true;
        const bool ok = writeLocked(batch);
        batch.clear();
        return ok;
    }

    void callConnect(bool connect) {
        ConnectCallback callback;
        void* data;
        {
            std::lock_guard<std::mutex> lock(callbackMutex);
            callback = connect ? connectCallback : disconnectCallback;
            data = connect ? connectData : disconnectData;
        }
        if (callback == nullptr) return;
        try {
            callback(data);
        } catch (const std::exception& e) {
            log(std::string("connection callback failed: ") + e.what());
        } catch (...) {
            log("connection callback failed");
        }
    }

    void callLineHandler(const std::string& line) {
        LineHandler handler;
        void* owner;
        {
            std::lock_guard<std::mutex> lock(callbackMutex);
            handler = lineHandler;
            owner = lineOwner;
        }
        if (handler == nullptr) return;
        try {
            handler(line, owner);
        } catch (const std::exception& e) {
            log(std::string("line handler failed: ") + e.what());
        } catch (...) {
            log("line handler failed");
        }
    }

    // Network thread: closes and forgets the client, then tells the disconnect callback.
    void cleanupClient() {
        if (!client) return;
        dropClient();
        { std::lock_guard<std::mutex> barrier(writeMutex); }  // a writer still on the socket has given up by now
        boost::system::error_code ignored;
        client->close(ignored);
        client.reset();
        ++clientGeneration;
        isConnected = false;
        framer.reset();
        batch.clear();
        callConnect(false);
        {
            std::lock_guard<std::mutex> lock(endedMutex);
            ++clientsEnded;
        }
        endedCv.notify_all();
        if (waiting) {
            std::unique_ptr<tcp::socket> next = std::move(waiting);
            waitingUndecided = false;
            undecidedLimit.cancel();
            if (stopping) {
                boost::system::error_code ignoredClose;
                next->close(ignoredClose);
            } else {
                takeClient(std::move(*next));
            }
        }
    }

    // Network thread: Closed when the client has closed its end or the connection was reset, that is when the next
    // reads can only deliver what it sent before and then its end; Unknown while data waits to be read.
    platform::PeerState clientState() {
        return platform::peerState(static_cast<platform::SocketHandle>(client->native_handle()));
    }

    static void refuse(tcp::socket& socket) {
        boost::system::error_code ignored;
        socket.non_blocking(true, ignored);
        platform::sendAll(static_cast<platform::SocketHandle>(socket.native_handle()), kRefusal, sizeof kRefusal - 1,
                          1000);
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

    // Network thread, after a read of the client: an undecided newcomer is refused once the client is known to be
    // there still, and stays waiting for the client's end once it is known to have closed.
    void settleWaiting() {
        if (!waiting || !waitingUndecided) return;
        const platform::PeerState state = clientState();
        if (state == platform::PeerState::Unknown) return;
        waitingUndecided = false;
        undecidedLimit.cancel();
        if (state == platform::PeerState::Open) {
            refuse(*waiting);
            waiting.reset();
        }
    }

    void limitUndecided() {
        const std::uint64_t round = ++undecidedRounds;  // a completion already queued must not judge a later newcomer
        undecidedLimit.expires_after(kUndecidedLimit);
        undecidedLimit.async_wait([this, round](const boost::system::error_code& ec) {
            if (ec || round != undecidedRounds || !waiting || !waitingUndecided) return;
            waitingUndecided = false;
            refuse(*waiting);
            waiting.reset();
        });
    }

    void startAccept() {
        if (stopping) return;
        acceptor.async_accept(
            [this](const boost::system::error_code& ec, tcp::socket socket) { onAccept(ec, std::move(socket)); });
    }

    void onAccept(const boost::system::error_code& ec, tcp::socket socket) {
        if (stopping || ec == asio::error::operation_aborted) return;
        if (ec) {
            // Running out of descriptors and similar troubles pass; try again shortly instead of going deaf.
            log("accept failed: " + ec.message());
            acceptRetry.expires_after(std::chrono::milliseconds(100));
            acceptRetry.async_wait([this](const boost::system::error_code& waitEc) {
                if (!waitEc) startAccept();
            });
            return;
        }
        if (client && currentFd() < 0) cleanupClient();  // dropped by a writer, read completion not yet seen
        const platform::PeerState state = client && !waiting ? clientState() : platform::PeerState::Open;
        if (client && !waiting && state != platform::PeerState::Open) {
            // The client is gone but its read loop has not seen the end yet (a script that closes and reconnects
            // at once), or may be gone behind data still unread (it sent a flood, then closed): the newcomer is taken
            // on once the loop has finished with it, without a refusal, or refused once the client shows it is there.
            waiting = std::make_unique<tcp::socket>(std::move(socket));
            waitingUndecided = state == platform::PeerState::Unknown;
            if (waitingUndecided) limitUndecided();
        } else if (client || waiting) {
            refuse(socket);
        } else {
            takeClient(std::move(socket));
        }
        startAccept();
    }

    void takeClient(tcp::socket socket) {
        boost::system::error_code ignored;
        socket.non_blocking(true, ignored);
        socket.set_option(tcp::no_delay(true), ignored);
        client = std::make_unique<tcp::socket>(std::move(socket));
        framer.reset();
        {
            std::lock_guard<std::mutex> lock(fdMutex);
            clientFd = static_cast<platform::SocketHandle>(client->native_handle());
        }
        isConnected = true;
        batching = true;
        callConnect(true);
        batching = false;
        flushBatch();
        if (currentFd() < 0) {
            cleanupClient();
            return;
        }
        startRead();
    }

    void startRead() {
        const std::uint64_t generation = clientGeneration;
        client->async_read_some(
            asio::buffer(buffer.data(), kReceiveSize),
            [this, generation](const boost::system::error_code& ec, std::size_t n) { onRead(generation, ec, n); });
    }

    void onRead(std::uint64_t generation, const boost::system::error_code& ec, std::size_t n) {
        if (generation != clientGeneration || !client) return;  // completion of a client already cleaned up
        if (ec) {
            cleanupClient();
            return;
        }
        const LineFramer::Framed& framed = framer.feed(std::string_view(buffer.data(), n));
        batching = true;
        for (const LineFramer::Line& line : framed.lines) {
            callLineHandler(line.text);
            if (generation != clientGeneration || currentFd() < 0) break;
        }
        batching = false;
        if (generation != clientGeneration) return;  // cleaned up from inside a handler
        const bool closeNow = framed.end != LineFramer::End::None;
        if (framed.end == LineFramer::End::Overlong)
            log("client line longer than " + std::to_string(kMaxLineLength) + " bytes; connection dropped");
        flushBatch();
        if (closeNow || currentFd() < 0) {
            cleanupClient();
            return;
        }
        settleWaiting();
        startRead();
    }

    void runNetworkThread() {
        networkThread = std::this_thread::get_id();
        while (true) {
            try {
                io.run();
                break;
            } catch (const std::exception& e) {
                log(std::string("network thread: ") + e.what());
            } catch (...) {
                log("network thread: unknown failure");
            }
        }
        networkThread = std::thread::id();  // a later thread may get the same id
    }
};

LineServer::LineServer(int port, bool loopbackOnly) : LineServer(port, loopbackOnly, true) {}

LineServer::LineServer(int port, bool loopbackOnly, bool startNow) : impl_(std::make_shared<Impl>()) {
    Impl& d = *impl_;
    if (port < 0 || port > 65535) {
        d.errorText = "invalid port " + std::to_string(port);
        return;
    }
    boost::system::error_code ec;
    const tcp::endpoint endpoint(loopbackOnly ? asio::ip::address_v4::loopback() : asio::ip::address_v4::any(),
                                 static_cast<unsigned short>(port));
    d.acceptor.open(endpoint.protocol(), ec);
    if (!ec && !platform::prepareListener(static_cast<platform::SocketHandle>(d.acceptor.native_handle())))
        ec = asio::error::invalid_argument;
    if (!ec) d.acceptor.bind(endpoint, ec);
    if (!ec) d.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) d.boundPort = d.acceptor.local_endpoint(ec).port();
    if (ec) {
        d.errorText = "cannot listen on port " + std::to_string(port) + ": " + ec.message();
        boost::system::error_code ignored;
        d.acceptor.close(ignored);
        return;
    }
    d.isListening = true;
    if (startNow) start();
}

LineServer::~LineServer() {
    shutdown();
}

void LineServer::start() {
    Impl& d = *impl_;
    std::lock_guard<std::mutex> lock(d.lifeMutex);
    if (!d.isListening || d.started || d.stopped) return;
    d.started = true;
    d.startAccept();
    d.thread = std::thread([keep = impl_] { keep->runNetworkThread(); });
}

void LineServer::shutdown() {
    Impl& d = *impl_;
    std::lock_guard<std::mutex> lock(d.lifeMutex);
    if (d.stopped) return;
    d.stopped = true;
    d.stopping = true;
    if (!d.thread.joinable()) {
        boost::system::error_code ignored;
        d.acceptor.close(ignored);
        return;
    }
    auto stopAll = [&d] {
        d.cleanupClient();
        boost::system::error_code ignored;
        if (d.waiting) {
            d.waiting->close(ignored);
            d.waiting.reset();
        }
        d.acceptor.close(ignored);
        d.acceptRetry.cancel();
        d.undecidedLimit.cancel();
        d.io.stop();
    };
    if (onNetworkThread()) {
        // Destroyed from one of our own callbacks: the thread cannot be joined from here; it holds its own
        // reference to the state and ends when the callback returns.
        stopAll();
        d.thread.detach();
        return;
    }
    d.dropClient();  // wakes a write blocked on a client that does not read
    asio::post(d.io, stopAll);
    d.thread.join();
}

bool LineServer::onNetworkThread() const {
    return impl_->networkThread.load() == std::this_thread::get_id();
}

bool LineServer::listening() const {
    return impl_->isListening;
}
std::string LineServer::error() const {
    return impl_->errorText;
}
int LineServer::port() const {
    return impl_->boundPort;
}
bool LineServer::connected() const {
    return impl_->isConnected;
}

int LineServer::sendLine(std::string_view text) {
    Impl& d = *impl_;
    if (onNetworkThread() && d.batching) {
        if (d.currentFd() < 0) return 1;
        d.batch.append(text);
        d.batch.push_back('\n');
        if (d.batch.size() >= kBatchFlushSize && !d.flushBatch()) return 1;
        return 0;
    }
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    return d.writeLocked(line) ? 0 : 1;
}

void LineServer::setConnectCallback(ConnectCallback callback, void* userData) {
    std::lock_guard<std::mutex> lock(impl_->callbackMutex);
    impl_->connectCallback = callback;
    impl_->connectData = userData;
}

void LineServer::setDisconnectCallback(ConnectCallback callback, void* userData) {
    std::lock_guard<std::mutex> lock(impl_->callbackMutex);
    impl_->disconnectCallback = callback;
    impl_->disconnectData = userData;
}

void LineServer::setLineHandler(LineHandler handler, void* owner) {
    std::lock_guard<std::mutex> lock(impl_->callbackMutex);
    impl_->lineHandler = handler;
    impl_->lineOwner = owner;
}

void LineServer::setLogger(Logger logger) {
    std::lock_guard<std::mutex> lock(impl_->callbackMutex);
    impl_->logger = std::move(logger);
}

void LineServer::setWriteTimeout(int milliseconds) {
    impl_->writeTimeoutMs = milliseconds > 0 ? milliseconds : 1;
}

void LineServer::closeClient() {
    Impl& d = *impl_;
    if (onNetworkThread()) {
        if (d.batching) d.flushBatch();  // what the handler sent before closing still goes out
        d.dropClient();                  // the read loop that called us cleans up when the callback returns
        return;
    }
    std::unique_lock<std::mutex> lock(d.endedMutex);
    const std::uint64_t before = d.clientsEnded;
    lock.unlock();
    if (!d.dropClient()) return;
    lock.lock();
    d.endedCv.wait_for(lock, std::chrono::milliseconds(1000), [&] { return d.clientsEnded != before; });
}

}  // namespace telectl
