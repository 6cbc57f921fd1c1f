// What tests need from the system, the same on POSIX systems and Windows: private temporary directories,
// loopback TCP clients, child processes with their console on pipes, and standard error captured.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Socket.h"

namespace platform::testing {

/// A fresh directory under the system's temporary directory, removed with everything in it at the end.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "lumetra-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    /// path() as text with '/' separators, as a client or an INI file would write it.
    std::string text() const { return path_.generic_string(); }

private:
    std::filesystem::path path_;
};

/// 8-bit text as UTF-16LE with its byte-order mark, as PowerShell's Out-File and Notepad's "Unicode" save it.
std::string utf16le(const std::string& text);

/// A port nobody listens on right now on 127.0.0.1 (the system's choice for port 0).
int freeLoopbackPort();

/// A socket listening on a port of the system's choice on every IPv4 address, as another program would hold it.
class ListeningSocket {
public:
    ListeningSocket();
    ~ListeningSocket();
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;
    int port() const { return port_; }

private:
    SocketHandle handle_ = kNoSocket;
    int port_ = 0;
};

/// A blocking TCP client of 127.0.0.1 with bounded waits.
class LoopbackSocket {
public:
    /// Connects at once; see connected(). receiveBuffer > 0 sets the socket's receive buffer size first; a
    /// fromAddress (another loopback address such as "127.0.0.2") is bound as the connection's own address.
    explicit LoopbackSocket(int port, int receiveBuffer = 0, const char* fromAddress = nullptr);
    ~LoopbackSocket();
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    bool connected() const { return handle_ != kNoSocket && connected_; }
    void close();
    /// Closing then resets the connection (SO_LINGER with time 0) instead of ending it in order.
    void resetOnClose();
    bool send(std::string_view data);

    enum class Receive { data, timeout, closed };
    /// Appends what arrives within the time (at most one chunk of at most maxBytes) to `into`.
    Receive receive(std::string& into, std::chrono::milliseconds timeout, std::size_t maxBytes = 65536);

private:
    SocketHandle handle_ = kNoSocket;
    bool connected_ = false;
};

/// A program started with its standard input and output on pipes and its standard error in a file.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::filesystem::path& stderrFile);
    /// Kills the program if it still runs.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const;
    bool send(const std::string& text);
    void closeInput();
    /// The next line of its standard output (line end removed), or nothing on time-out or end of output.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    /// Its exit code once it has ended within the time, otherwise nothing.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);
    /// Sends a POSIX signal (SIGINT, SIGTERM); false where there are none (Windows).
    bool sendSignal(int signalNumber);
    /// Ends it at once and waits for it.
    void terminate();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// What fn writes to the process's standard error stream (file descriptor 2) while it runs.
std::string captureStandardError(const std::function<void()>& fn);

}  // namespace platform::testing
