// The state of a LineServer shared by its network thread, and the steps that thread runs: accepting and reading
// in LineServer.cpp, writing in LineServerOutput.cpp. Private to the server.
#pragma once

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Socket.h"
#include "plugins/telectl/net/LineFramer.h"
#include "plugins/telectl/net/LineServer.h"
#include "plugins/telectl/net/OutputQueue.h"

namespace telectl {

namespace asio = boost::asio;
using asio::ip::tcp;

struct LineServer::Impl {
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kReceiveSize = 1023;

    asio::io_context io;
    tcp::acceptor acceptor{io};
    asio::steady_timer acceptRetry{io};
    asio::steady_timer undecidedLimit{io};
    asio::steady_timer stallTimer{io};
    std::thread thread;
    std::atomic<std::thread::id> networkThread{};

    // Set once by the constructor.
    int boundPort = 0;
    bool isListening = false;
    std::string errorText;
    ClientAllowList allowed;
    KeepAlive keepAlive;

    std::mutex lifeMutex;  // start and shutdown
    bool started = false;
    bool stopped = false;
    std::atomic<bool> stopping{false};
    std::atomic<bool> isConnected{false};
    std::atomic<int> writeTimeoutMs{kWriteTimeoutMs};

    // The client's output, filled from any thread and written by the network thread.
    OutputQueue output{kOutputLimit};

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
    const LineFramer::Framed* framed = nullptr;  // the chunk whose lines are being handled
    std::size_t nextLine = 0;
    bool paused = false;    // lines wait until the client has taken the replies so far
    bool handling = false;  // a callback runs; it may send, and the writing starts once it returns
    std::string writing;    // taken from the queue, written from writeOffset on
    std::size_t writeOffset = 0;
    bool waitingWritable = false;
    Clock::time_point lastProgress{};
    std::uint64_t stallRound = 0;
    bool stallArmed = false;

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

    bool onNetworkThread() const { return networkThread.load() == std::this_thread::get_id(); }

    // Any thread: the client's queue is closed already; the network thread forgets the client.
    void postCleanup(std::uint64_t generation) {
        asio::post(io, [this, generation] {
            if (client && output.generation() == generation && output.state() == OutputQueue::State::Closed)
                cleanupClient();
        });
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
        handling = true;
        try {
            callback(data);
        } catch (const std::exception& e) {
            log(std::string("connection callback failed: ") + e.what());
        } catch (...) {
            log("connection callback failed");
        }
        handling = false;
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
        handling = true;
        try {
            handler(line, owner);
        } catch (const std::exception& e) {
            log(std::string("line handler failed: ") + e.what());
        } catch (...) {
            log("line handler failed");
        }
        handling = false;
    }

    // Network thread: closes and forgets the client, then tells the disconnect callback.
    void cleanupClient();

    // ---- writing --------------------------------------------------------------------------------------------

    // Network thread: starts writing what is queued, unless a write is under way. Never cleans up by itself: a
    // failed write closes the queue and posts the cleanup.
    void flush();

    // Network thread, holding the queue's writing claim: writes without blocking; what the socket does not take
    // now is written once it is writable again.
    void writeMore();

    void waitWritable();

    // A client that takes nothing of what waits for it for the write time-out is dropped.
    void armStall();

    // Network thread: everything queued has been written.
    void writerIdle();

    // ---- reading --------------------------------------------------------------------------------------------

    // Network thread: Closed when the client has closed its end or the connection was reset, that is when the next
    // reads can only deliver what it sent before and then its end; Unknown while data waits to be read.
    platform::PeerState clientState();

    static void refuse(tcp::socket& socket);

    // Network thread, after a read of the client: an undecided newcomer is refused once the client is known to be
    // there still, and stays waiting for the client's end once it is known to have closed.
    void settleWaiting();

    void limitUndecided();

    void startAccept();

    // A peer outside the allowed clients is closed at once, before the banner or a refusal text.
    bool admitted(tcp::socket& socket);

    void onAccept(const boost::system::error_code& ec, tcp::socket socket);

    void takeClient(tcp::socket socket);

    void startRead();

    void onRead(std::uint64_t generation, const boost::system::error_code& ec, std::size_t n);

    // Network thread: handles the chunk's lines in order. While the client has more than the pause mark of replies
    // still to take, the rest waits (and nothing more is read), as a blocking server would wait on its writes.
    void handleLines();

    // Network thread: the session is over; a draining client goes once its queue is written.
    void finishSession();

    void runNetworkThread();
};

}  // namespace telectl
