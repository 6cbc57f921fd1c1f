/*
 * Runs a console program's input loop: standard input arrives in chunks, deliverLines cuts them
 * into lines and hands each to the caller's callback until it returns false or a stop request
 * arrives. On Windows a detached reader thread queues chunks in a static shared state that the
 * console control handler also marks, and the loop sleeps on its condition variable. On POSIX a
 * signal handler writes one byte to a self-pipe, and the loop polls that pipe together with
 * standard input. catchStopRequests installs the handlers once per process, so a request caught
 * before the loop starts still ends it on its first pass.
 */
#include "platform/ConsoleLoop.h"

#ifdef _WIN32
#include <windows.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#else
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#endif

namespace platform {

namespace {

// Cuts complete lines out of `pending` and hands them over; false once onLine asked to stop.
bool deliverLines(std::string& pending, const std::function<bool(const std::string&)>& onLine) {
    std::size_t eol;
    while ((eol = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, eol);
        pending.erase(0, eol + 1);
        // Only a CR right before the LF is dropped, so CR LF input gives the same lines as LF; a
        // CR elsewhere stays in the line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Once onLine refuses a line, the remaining text stays in pending undelivered, and both
        // callers then leave their loop.
        if (!onLine(line)) return false;
    }
    return true;
}

}  // namespace

#ifdef _WIN32

namespace {

// Shared with the console control handler and the reader thread, which may outlive the loop (a read of
// standard input cannot be cancelled portably), hence static.
struct LoopState {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::string> chunks;
    bool inputEnded = false;
    bool stopRequested = false;
};

LoopState& loopState() {
    static LoopState* state = new LoopState;  // never destroyed: the reader thread may still use it at exit
    return *state;
}

BOOL WINAPI onConsoleControl(DWORD) {
    LoopState& s = loopState();
    {
        // The flag is set under the lock and the notification sent after it, so the waiting loop
        // cannot check its predicate between the two and miss the wake.
        std::lock_guard lock(s.mutex);
        s.stopRequested = true;
    }
    s.wake.notify_all();
    // Returning TRUE marks the event as handled, so the next handler in the chain, the default
    // that ends the process, is not called for it.
    return TRUE;
}

}  // namespace

bool catchStopRequests() {
    // A function-local static makes the handler install once, even when both the program and
    // runConsoleLoop call this.
    static const bool installed = SetConsoleCtrlHandler(onConsoleControl, TRUE) != 0;
    return installed;
}

int runConsoleLoop(bool readInput, const std::function<bool(const std::string&)>& onLine) {
    LoopState& s = loopState();
    if (!catchStopRequests()) return -1;
    if (readInput) {
        // The thread holds a reference to the never-destroyed state and is detached, so it may
        // stay blocked in ReadFile after the loop returns.
        std::thread([&s] {
            HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
            char chunk[4096];
            for (;;) {
                DWORD got = 0;
                // A failed read and a zero-byte read (end of input) both end the reader and mark
                // the input as ended.
                const bool ok = ReadFile(input, chunk, sizeof chunk, &got, nullptr) && got > 0;
                std::lock_guard lock(s.mutex);
                if (!ok) {
                    s.inputEnded = true;
                    s.wake.notify_all();
                    return;
                }
                s.chunks.emplace_back(chunk, got);
                s.wake.notify_all();
            }
        }).detach();
    }
    std::string pending;
    bool inputOpen = readInput;
    for (;;) {
        std::unique_lock lock(s.mutex);
        // inputEnded wakes the loop only while input still counts as open; after the end has been
        // handled it would otherwise satisfy the predicate forever and spin.
        s.wake.wait(lock, [&] { return s.stopRequested || !s.chunks.empty() || (inputOpen && s.inputEnded); });
        // A stop is checked before the queue, so chunks still queued are dropped.
        if (s.stopRequested) break;
        std::deque<std::string> chunks;
        chunks.swap(s.chunks);
        // The end is handled only once no chunk is left, so every chunk read before it is
        // delivered first.
        const bool ended = inputOpen && s.inputEnded && chunks.empty();
        lock.unlock();
        for (auto& c : chunks) pending += c;
        if (ended) {
            inputOpen = false;
            // Appending a line end makes a last unterminated line deliverable: "abc" at end of
            // input becomes "abc\n" and reaches onLine as "abc".
            if (!pending.empty()) pending += '\n';
        }
        if (!deliverLines(pending, onLine)) break;
    }
    return 0;
}

#else

namespace {

int g_signalPipe[2] = {-1, -1};

// The handler only calls write, which may be called from a signal handler, and restores errno for
// the code it interrupted.
extern "C" void onSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] auto n = write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

bool catchStopRequests() {
    static const bool installed = [] {
        if (pipe(g_signalPipe) != 0) {
            std::perror("pipe");
            return false;
        }
        // No SA_RESTART flag is set, so a signal interrupts poll with EINTR, which the loop
        // retries; the byte in the pipe then ends it.
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
        signal(SIGPIPE, SIG_IGN);  // a vanished client must not end the program
        return true;
    }();
    return installed;
}

int runConsoleLoop(bool readInput, const std::function<bool(const std::string&)>& onLine) {
    if (!catchStopRequests()) return -1;

    std::string pending;
    bool inputOpen = readInput;
    for (;;) {
        pollfd fds[2] = {{g_signalPipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // After the end of input only the signal pipe is polled, with no timeout, so the loop just
        // waits for a stop.
        const int n = poll(fds, inputOpen ? 2 : 1, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::perror("poll");
            break;
        }
        // A pending stop request wins over any input that is ready at the same time.
        if (fds[0].revents) break;
        if (!inputOpen || !fds[1].revents) continue;
        char chunk[4096];
        const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        // Zero bytes means end of input, and a read error is handled the same way.
        if (got <= 0) {
            inputOpen = false;  // keep serving: only onLine or a stop request ends the loop
            if (pending.empty()) continue;
            pending += '\n';
        } else {
            pending.append(chunk, static_cast<std::size_t>(got));
        }
        if (!deliverLines(pending, onLine)) break;
    }
    return 0;
}

#endif

}  // namespace platform
