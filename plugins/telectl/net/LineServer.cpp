#include "plugins/telectl/net/LineServer.h"

#include "plugins/telectl/net/LineServerImpl.h"

namespace telectl {

namespace {

constexpr char kRefusal[] = "-ERR 0 ANOTHER CLIENT CONNECTED!";
// A newcomer waits at most this long for a client that keeps sending to show whether it has closed; a client
// still sending after that is there, and the newcomer is refused.
constexpr auto kUndecidedLimit = std::chrono::milliseconds(2000);

}  // namespace

// Network thread: closes and forgets the client, then tells the disconnect callback.
void LineServer::Impl::cleanupClient() {
    if (!client) return;
    output.close();
    boost::system::error_code ignored;
    client->close(ignored);
    client.reset();
    ++clientGeneration;
    isConnected = false;
    framer.reset();
    framed = nullptr;
    paused = false;
    writing.clear();
    writeOffset = 0;
    waitingWritable = false;
    stallArmed = false;
    ++stallRound;
    stallTimer.cancel();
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
platform::PeerState LineServer::Impl::clientState() {
    return platform::peerState(static_cast<platform::SocketHandle>(client->native_handle()));
}

void LineServer::Impl::refuse(tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.non_blocking(true, ignored);
    platform::sendAll(static_cast<platform::SocketHandle>(socket.native_handle()), kRefusal, sizeof kRefusal - 1, 1000);
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

// Network thread, after a read of the client: an undecided newcomer is refused once the client is known to be
// there still, and stays waiting for the client's end once it is known to have closed.
void LineServer::Impl::settleWaiting() {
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

void LineServer::Impl::limitUndecided() {
    const std::uint64_t round = ++undecidedRounds;  // a completion already queued must not judge a later newcomer
    undecidedLimit.expires_after(kUndecidedLimit);
    undecidedLimit.async_wait([this, round](const boost::system::error_code& ec) {
        if (ec || round != undecidedRounds || !waiting || !waitingUndecided) return;
        waitingUndecided = false;
        refuse(*waiting);
        waiting.reset();
    });
}

void LineServer::Impl::startAccept() {
    if (stopping) return;
    acceptor.async_accept(
        [this](const boost::system::error_code& ec, tcp::socket socket) { onAccept(ec, std::move(socket)); });
}

// A peer outside the allowed clients is closed at once, before the banner or a refusal text.
bool LineServer::Impl::admitted(tcp::socket& socket) {
    if (allowed.allowsEveryone()) return true;
    boost::system::error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (!ec && peer.address().is_v4() && allowed.allows(peer.address().to_v4().to_uint())) return true;
    log("connection from " + (ec ? std::string("an unknown address") : peer.address().to_string()) + " to port " +
        std::to_string(boundPort) + " refused: not an allowed client" +
        (allowed.note().empty() ? std::string() : " (" + allowed.note() + ")"));
    boost::system::error_code ignored;
    socket.close(ignored);
    return false;
}

void LineServer::Impl::onAccept(const boost::system::error_code& ec, tcp::socket socket) {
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
    if (!admitted(socket)) {
        startAccept();
        return;
    }
    if (client && output.state() == OutputQueue::State::Closed) cleanupClient();  // dropped, not yet cleaned up
    const bool leaving = client && output.state() == OutputQueue::State::Draining;
    const platform::PeerState state =
        client && !waiting ? (leaving ? platform::PeerState::Closed : clientState()) : platform::PeerState::Open;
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

void LineServer::Impl::takeClient(tcp::socket socket) {
    boost::system::error_code ignored;
    socket.non_blocking(true, ignored);
    socket.set_option(tcp::no_delay(true), ignored);
    if (!platform::enableKeepAlive(static_cast<platform::SocketHandle>(socket.native_handle()), keepAlive.idleSeconds,
                                   keepAlive.intervalSeconds, keepAlive.probes))
        log("cannot turn on TCP keepalive for a client");
    client = std::make_unique<tcp::socket>(std::move(socket));
    framer.reset();
    output.connect();
    isConnected = true;
    callConnect(true);  // its lines are queued before anyone else's
    output.open();
    flush();
    if (output.state() != OutputQueue::State::Open) {
        finishSession();
        return;
    }
    startRead();
}

void LineServer::Impl::startRead() {
    const std::uint64_t generation = clientGeneration;
    client->async_read_some(
        asio::buffer(buffer.data(), kReceiveSize),
        [this, generation](const boost::system::error_code& ec, std::size_t n) { onRead(generation, ec, n); });
}

void LineServer::Impl::onRead(std::uint64_t generation, const boost::system::error_code& ec, std::size_t n) {
    if (generation != clientGeneration || !client) return;  // completion of a client already cleaned up
    if (ec) {
        cleanupClient();
        return;
    }
    framed = &framer.feed(std::string_view(buffer.data(), n));
    nextLine = 0;
    handleLines();
}

// Network thread: handles the chunk's lines in order. While the client has more than the pause mark of replies
// still to take, the rest waits (and nothing more is read), as a blocking server would wait on its writes.
void LineServer::Impl::handleLines() {
    const std::uint64_t generation = clientGeneration;
    while (nextLine < framed->lines.size()) {
        if (output.unwritten() > kPauseMark) {
            paused = true;
            flush();
            return;
        }
        callLineHandler(framed->lines[nextLine++].text);
        if (generation != clientGeneration) return;  // cleaned up from inside a handler
        if (output.state() != OutputQueue::State::Open) break;
    }
    if (output.state() == OutputQueue::State::Open && framed->end != LineFramer::End::None) {
        if (framed->end == LineFramer::End::Overlong)
            log("client line longer than " + std::to_string(kMaxLineLength) + " bytes; connection dropped");
        output.drain();  // an empty line ends the session without a reply; earlier replies still go out
        isConnected = false;
    }
    if (output.state() != OutputQueue::State::Open) {
        finishSession();
        return;
    }
    flush();
    if (output.state() != OutputQueue::State::Open) return;  // a failed write posted the cleanup
    settleWaiting();
    startRead();
}

// Network thread: the session is over; a draining client goes once its queue is written.
void LineServer::Impl::finishSession() {
    if (output.state() == OutputQueue::State::Draining) {
        flush();
        if (output.writing()) return;  // the writer posts the cleanup once the queue is empty
    }
    cleanupClient();
}

void LineServer::Impl::runNetworkThread() {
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

LineServer::LineServer(int port, bool loopbackOnly) : LineServer(port, loopbackOptions(loopbackOnly), true) {}

LineServer::LineServer(int port, const ListenOptions& options) : LineServer(port, options, true) {}

LineServer::ListenOptions LineServer::loopbackOptions(bool loopbackOnly) {
    ListenOptions options;
    if (loopbackOnly) options.address = 0x7F000001;
    return options;
}

LineServer::LineServer(int port, const ListenOptions& options, bool startNow) : impl_(std::make_shared<Impl>()) {
    Impl& d = *impl_;
    d.allowed = options.allowedClients;
    d.keepAlive = options.keepAlive;
    if (port < 0 || port > 65535) {
        d.errorText = "invalid port " + std::to_string(port);
        return;
    }
    boost::system::error_code ec;
    const tcp::endpoint endpoint(asio::ip::address_v4(options.address), static_cast<unsigned short>(port));
    d.acceptor.open(endpoint.protocol(), ec);
    if (!ec && !platform::prepareListener(static_cast<platform::SocketHandle>(d.acceptor.native_handle())))
        ec = asio::error::invalid_argument;
    if (!ec) d.acceptor.bind(endpoint, ec);
    if (!ec) d.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) d.boundPort = d.acceptor.local_endpoint(ec).port();
    if (ec) {
        d.errorText = "cannot listen on " + endpoint.address().to_string() + " port " + std::to_string(port) + ": " +
                      ec.message();
        boost::system::error_code ignored;
        d.acceptor.close(ignored);
        return;
    }
    d.isListening = true;
    if (startNow && options.acceptAtOnce) start();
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
    d.output.close();  // nothing more is taken from now on
    asio::post(d.io, stopAll);
    d.thread.join();
}

bool LineServer::onNetworkThread() const {
    return impl_->onNetworkThread();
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

void LineServer::closeClient() {
    Impl& d = *impl_;
    if (onNetworkThread()) {
        // What the handler sent before closing still goes out; the read loop that called us ends the session.
        if (d.output.drain()) d.isConnected = false;
        return;
    }
    std::unique_lock<std::mutex> lock(d.endedMutex);
    const std::uint64_t before = d.clientsEnded;
    lock.unlock();
    if (!d.output.close()) return;
    d.isConnected = false;
    d.postCleanup(d.output.generation());
    lock.lock();
    d.endedCv.wait_for(lock, std::chrono::milliseconds(1000), [&] { return d.clientsEnded != before; });
}

}  // namespace telectl
