/*
 * The writing side of the network thread and the public send path. sendLine pushes into the
 * OutputQueue, and a Wake result posts writeMore to the network thread, while flush claims the
 * queue for lines queued during a callback. writeMore swaps queued batches into `writing` and
 * writes without blocking until the socket takes no more, then waitWritable waits for writability
 * with the stall timer running from lastProgress. Once the queue is empty, writerIdle closes a
 * draining client or resumes paused line handling. Generation checks turn wake-ups and waits meant
 * for an earlier client into no-ops.
 */
#include "plugins/telectl/net/LineServerImpl.h"

namespace telectl {

// Network thread: starts writing what is queued, unless a write is under way. Never cleans up by itself: a
// failed write closes the queue and posts the cleanup.
void LineServer::Impl::flush() {
    if (client && output.claim()) writeMore();
}

// Network thread, holding the queue's writing claim: writes without blocking; what the socket does not take
// now is written once it is writable again.
void LineServer::Impl::writeMore() {
    while (true) {
        // Once the current batch is fully written, the next one is swapped in; when nothing is
        // queued, take releases the writing claim, so a later push returns Wake again.
        if (writeOffset == writing.size()) {
            writing.clear();
            writeOffset = 0;
            if (!output.take(writing)) {
                writerIdle();
                return;
            }
            // Taking a new batch counts as progress, so the stall time-out starts when this data
            // starts waiting.
            lastProgress = Clock::now();
        }
        boost::system::error_code ec;
        const std::size_t n =
            client->write_some(asio::buffer(writing.data() + writeOffset, writing.size() - writeOffset), ec);
        if (n > 0) {
            writeOffset += n;
            output.written(n);
            lastProgress = Clock::now();
        }
        // A short write with no error also means the socket's buffer is full, so the rest waits
        // for writability instead of looping.
        if (ec == asio::error::would_block || ec == asio::error::try_again || (!ec && writeOffset < writing.size())) {
            waitWritable();
            return;
        }
        if (ec) {
            // close returns false when another path closed the queue already, so the cleanup is
            // posted at most once here.
            if (output.close()) postCleanup(output.generation());
            return;
        }
    }
}

void LineServer::Impl::waitWritable() {
    waitingWritable = true;
    armStall();
    const std::uint64_t generation = clientGeneration;
    client->async_wait(tcp::socket::wait_write, [this, generation](const boost::system::error_code& ec) {
        // A completion for an earlier client, or one that arrives after cleanup, does nothing.
        if (generation != clientGeneration || !client) return;
        waitingWritable = false;
        if (ec) {
            if (output.close()) cleanupClient();
            return;
        }
        writeMore();
    });
}

// A client that takes nothing of what waits for it for the write time-out is dropped.
void LineServer::Impl::armStall() {
    // Only one stall timer runs at a time; it is re-armed only from its own completion.
    if (stallArmed) return;
    stallArmed = true;
    // Raising stallRound makes a timer armed earlier ignore its completion.
    const std::uint64_t round = ++stallRound;
    stallTimer.expires_at(lastProgress + std::chrono::milliseconds(writeTimeoutMs.load()));
    stallTimer.async_wait([this, round](const boost::system::error_code& ec) {
        if (ec || round != stallRound) return;
        stallArmed = false;
        if (!client || !waitingWritable) return;
        // Progress made since arming pushes the deadline out: with 5000 ms, armed at t=0 and a
        // write at t=3000, the firing at t=5000 sees 2000 ms and re-arms for t=8000.
        if (Clock::now() - lastProgress < std::chrono::milliseconds(writeTimeoutMs.load())) {
            armStall();
            return;
        }
        log("client takes no data (nothing written for " + std::to_string(writeTimeoutMs.load()) +
            " ms); connection dropped");
        if (output.close()) cleanupClient();
    });
}

// Network thread: everything queued has been written.
void LineServer::Impl::writerIdle() {
    waitingWritable = false;
    const OutputQueue::State state = output.state();
    if (state == OutputQueue::State::Draining) {
        output.close();
        postCleanup(output.generation());
    } else if (paused && state == OutputQueue::State::Open) {
        const std::uint64_t generation = clientGeneration;
        // Resuming is posted, so handleLines runs after writeMore has returned; the checks skip it
        // when the client changed or is no longer paused.
        asio::post(io, [this, generation] {
            if (generation != clientGeneration || !client || !paused) return;
            paused = false;
            handleLines();
        });
    }
}

int LineServer::sendLine(std::string_view text) {
    Impl& d = *impl_;
    const bool own = d.onNetworkThread();
    std::uint64_t generation = 0;
    // A line sent from a callback on the network thread never wakes the writer; that thread starts
    // writing once the callback returns.
    switch (d.output.push(text, own, own && d.handling, generation)) {
        case OutputQueue::Push::Queued:
            return 0;
        case OutputQueue::Push::Wake:
            // Wake means this push set the writing claim, so writeMore runs holding it; a client
            // that connected in between makes the generation test fail.
            asio::post(d.io, [&d, generation] {
                if (d.client && d.output.generation() == generation) d.writeMore();
            });
            return 0;
        case OutputQueue::Push::Refused:
            return 1;
        case OutputQueue::Push::Overflow:
            break;
    }
    // Overflow has already closed the queue; what remains is the flag and posting the cleanup.
    d.isConnected = false;
    d.log("client does not take its data (more than " + std::to_string(d.output.limit()) +
          " bytes waiting); connection dropped");
    d.postCleanup(generation);
    return 1;
}

void LineServer::setWriteTimeout(int milliseconds) {
    // Zero or a negative value becomes 1 ms.
    impl_->writeTimeoutMs = milliseconds > 0 ? milliseconds : 1;
}

void LineServer::setOutputLimit(std::size_t bytes) {
    impl_->output.setLimit(bytes);
}

}  // namespace telectl
