// A client's bounded output: whole lines queued from any thread and written by the server's own network thread,
// so no other thread ever waits on the client's socket. A queue that outgrows its limit closes (the client is
// dropped, as Redis drops a client past its output-buffer limit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace telectl {

class OutputQueue {
public:
    /// Closed: no client. Connecting: the connect callback runs; other threads' lines wait behind its lines. Open:
    /// everyone's. Draining: no more lines; what is queued is written, then the client is closed.
    enum class State { Closed, Connecting, Open, Draining };
    /// Queued; Wake: queued, and the caller must have the network thread start writing; Refused: not taken (no
    /// client, or it is leaving); Overflow: not taken, and the queue has closed.
    enum class Push { Queued, Wake, Refused, Overflow };

    explicit OutputQueue(std::size_t limit) : limit_(limit) {}

    void setLimit(std::size_t limit);
    /// A new client (Connecting, empty); returns its generation, which tells its wake-ups from older ones.
    std::uint64_t connect();
    /// Connecting -> Open: the lines of other threads follow the connect callback's.
    void open();
    /// Open or Connecting -> Draining; false when it was neither.
    bool drain();
    /// Any state -> Closed, dropping what is queued; false when it was Closed already.
    bool close();

    /// Appends text and a line feed, whole. `networkThread`: the caller is the writer's own thread; `deferWake`: it
    /// will start writing itself once its callback returns.
    /// `generation` receives the generation of the client the line was queued for (or refused by).
    Push push(std::string_view text, bool networkThread, bool deferWake, std::uint64_t& generation);

    /// Writer: claims the writing for the network thread; false when it is already claimed or nothing waits.
    bool claim();
    /// Writer (claimed): moves everything queued into `out` (empty); false, releasing the claim, when nothing is.
    bool take(std::string& out);
    /// Writer: n bytes of what was taken went out.
    void written(std::size_t n);

    State state() const;
    std::uint64_t generation() const;
    bool writing() const;
    /// Bytes queued or taken and not yet written.
    std::size_t unwritten() const;
    std::size_t limit() const;

private:
    void closeLocked();  // with mutex_ held

    mutable std::mutex mutex_;
    std::size_t limit_;
    State state_ = State::Closed;
    std::uint64_t generation_ = 0;
    std::string queued_;
    std::string early_;  // other threads' lines while Connecting
    std::size_t inFlight_ = 0;
    bool writing_ = false;
};

}  // namespace telectl
