// A blocking loopback TCP client for the server tests, with bounded waits.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/testing/TestSupport.h"

namespace telectl::testing {

class LoopbackClient {
public:
    explicit LoopbackClient(int port, int receiveBuffer = 0) : socket_(port, receiveBuffer) {}

    bool connected() const { return socket_.connected(); }
    void close() { socket_.close(); }
    /// Closing then resets the connection instead of ending it in order.
    void resetOnClose() { socket_.resetOnClose(); }
    bool send(std::string_view data) { return socket_.send(data); }

    /// The next line without its line feed, or nothing when none arrives within the timeout or the peer closed.
    std::optional<std::string> readLine(int timeoutMs = 5000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            const size_t end = buffered_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffered_.substr(0, end);
                buffered_.erase(0, end + 1);
                return line;
            }
            if (!fill(deadline)) return std::nullopt;
        }
    }

    /// Everything received until the peer closes (true) or the timeout passes (false).
    bool readUntilClosed(std::string& all, int timeoutMs = 5000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (fill(deadline)) {
        }
        all = buffered_;
        buffered_.clear();
        return closed_;
    }

    /// True when nothing at all arrives within the time (the connection stays open and silent).
    bool silentFor(int ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        return buffered_.empty() && !fill(deadline) && !closed_ && buffered_.empty();
    }

private:
    // Reads one chunk; false on timeout or when the peer closed.
    bool fill(std::chrono::steady_clock::time_point deadline) {
        if (closed_) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        using Receive = platform::testing::LoopbackSocket::Receive;
        const Receive result = socket_.receive(buffered_, left);
        if (result == Receive::closed) closed_ = true;
        return result == Receive::data;
    }

    platform::testing::LoopbackSocket socket_;
    bool closed_ = false;
    std::string buffered_;
};

}  // namespace telectl::testing
