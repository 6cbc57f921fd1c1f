/*
 * A mutex-guarded buffer for one client at a time, moving through Closed, Connecting, Open and
 * Draining. connect starts a new generation in Connecting, in which other threads' lines go to
 * early_ until open appends them after the connect callback's lines. push checks queued, early and
 * in-flight bytes against the limit and gives the writing claim to the first push that finds no
 * writer. claim and take hand batches to the writer, and written lowers the in-flight count. close
 * and overflow discard everything queued.
 */
#include "plugins/telectl/net/OutputQueue.h"

namespace telectl {

void OutputQueue::setLimit(std::size_t limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    limit_ = limit;
}

std::uint64_t OutputQueue::connect() {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = State::Connecting;
    // Leftovers of a previous client are discarded; the returned generation is higher than any
    // earlier one.
    queued_.clear();
    early_.clear();
    inFlight_ = 0;
    writing_ = false;
    return ++generation_;
}

void OutputQueue::open() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only from Connecting, so a queue that was closed or set draining meanwhile does not get its
    // early lines back.
    if (state_ != State::Connecting) return;
    state_ = State::Open;
    queued_.append(early_);
    std::string().swap(early_);
}

bool OutputQueue::drain() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::Open && state_ != State::Connecting) return false;
    state_ = State::Draining;
    return true;
}

bool OutputQueue::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::Closed) return false;
    closeLocked();
    return true;
}

void OutputQueue::closeLocked() {
    state_ = State::Closed;
    std::string().swap(queued_);  // a client dropped for a full queue gives its memory back
    std::string().swap(early_);
    inFlight_ = 0;
}

OutputQueue::Push OutputQueue::push(std::string_view text, bool networkThread, bool deferWake,
                                    std::uint64_t& generation) {
    std::lock_guard<std::mutex> lock(mutex_);
    generation = generation_;
    if (state_ == State::Closed || state_ == State::Draining) return Push::Refused;
    // The +1 counts the line feed: with a limit of 16 and 10 bytes waiting, a 5-byte text fits
    // exactly, and a 6-byte one closes the queue.
    if (queued_.size() + early_.size() + inFlight_ + text.size() + 1 > limit_) {
        closeLocked();
        return Push::Overflow;
    }
    // While the connect callback runs, other threads' lines wait behind its lines; the network thread writes
    // them all once it has opened the queue.
    std::string& into = state_ == State::Connecting && !networkThread ? early_ : queued_;
    into.append(text);
    into.push_back('\n');
    if (&into == &early_) return Push::Queued;
    // A single writer at a time: only the push that finds no writer takes the claim and returns
    // Wake.
    if (deferWake || writing_) return Push::Queued;
    writing_ = true;
    return Push::Wake;
}

bool OutputQueue::claim() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (writing_ || queued_.empty() || state_ == State::Closed) return false;
    writing_ = true;
    return true;
}

bool OutputQueue::take(std::string& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queued_.empty() || state_ == State::Closed) {
        writing_ = false;
        return false;
    }
    out.swap(queued_);  // the buffers trade places, keeping their capacity
    inFlight_ = out.size();
    return true;
}

void OutputQueue::written(std::size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Clamped at zero, since close resets inFlight_ while a write may still report bytes.
    inFlight_ = n < inFlight_ ? inFlight_ - n : 0;
}

OutputQueue::State OutputQueue::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

std::uint64_t OutputQueue::generation() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return generation_;
}

bool OutputQueue::writing() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writing_;
}

std::size_t OutputQueue::unwritten() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queued_.size() + early_.size() + inFlight_;
}

std::size_t OutputQueue::limit() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return limit_;
}

}  // namespace telectl
