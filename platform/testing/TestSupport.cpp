/*
 * Gives tests the same system services on Windows and POSIX systems: uniquely named temporary
 * directories, loopback TCP sockets, child processes driven through pipes, and capture of whatever
 * is written to descriptor 2. Each socket helper first calls useWinsock, so Winsock is started on
 * the first socket use and only once. On Windows a child's output is drained by a reader thread
 * into a buffer guarded by a mutex and condition variable, and readLine waits on that. On POSIX
 * readLine itself polls and reads the pipe on the calling thread. captureStandardError borrows a
 * TempDir for its file and swaps descriptor 2 around the callback.
 */
#include "platform/testing/TestSupport.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

namespace platform::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

#ifdef _WIN32
// Only ever constructed as the function-local static in useWinsock, so WSAStartup, asking for
// version 2.2, runs on the first socket call of the process.
struct WinsockUser {
    WinsockUser() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
};
// C++ initializes a function-local static once, even when several threads call at the same time.
void useWinsock() {
    static WinsockUser user;
}
using NativeSocket = SOCKET;
void closeSocket(SocketHandle s) {
    ::closesocket(static_cast<SOCKET>(s));
}
// The C runtime's descriptor calls, for redirecting standard error.
int openForWriting(const std::string& path) {
    // Binary mode keeps the C runtime from turning "\n" into "\r\n" in what is captured; 0600
    // leaves the file readable and writable by its owner only.
    return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
}
int duplicate(int fd) {
    return _dup(fd);
}
void duplicateTo(int fd, int target) {
    _dup2(fd, target);
}
void closeDescriptor(int fd) {
    _close(fd);
}
#else
// Empty on POSIX, so that callers can call it on every platform.
void useWinsock() {}
using NativeSocket = int;
void closeSocket(SocketHandle s) {
    ::close(static_cast<int>(s));
}
int openForWriting(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
}
int duplicate(int fd) {
    return ::dup(fd);
}
void duplicateTo(int fd, int target) {
    ::dup2(fd, target);
}
void closeDescriptor(int fd) {
    ::close(fd);
}
#endif

// Combines a random seed drawn once per process, in hex, with a counter, e.g. "3f9a1c07-1" then
// "3f9a1c07-2". Within a process tags are distinct until the counter wraps, and the seed makes it
// unlikely that concurrent test processes collide.
std::string uniqueTag() {
    static std::atomic<unsigned> counter{0};
    static const unsigned seed = std::random_device{}();
    std::ostringstream s;
    s << std::hex << seed << '-' << ++counter;
    return s.str();
}

}  // namespace

// ---- TempDir ------------------------------------------------------------------------------------------------

TempDir::TempDir(const std::string& prefix) {
    // create_directory returns false without an error when the name already exists, so another tag
    // is tried. Any real error throws, which stops the loop.
    for (;;) {
        path_ = fs::temp_directory_path() / (prefix + "-" + uniqueTag());
        std::error_code ec;
        if (fs::create_directory(path_, ec)) return;
        if (ec) throw fs::filesystem_error("cannot create a temporary directory", path_, ec);
    }
}

// Uses the error_code overload so that a directory that cannot be removed does not make the
// destructor throw.
TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// ---- sockets ------------------------------------------------------------------------------------------------

std::string utf16le(const std::string& text) {
    // Starts with the FF FE byte-order mark and follows each byte with a zero. A byte of 0x80 or
    // above thus becomes the UTF-16 unit of the same value, its Latin-1 character: "A" gives FF FE
    // 41 00.
    std::string out = "\xFF\xFE";
    for (char c : text) {
        out += c;
        out += '\0';
    }
    return out;
}

int freeLoopbackPort() {
    useWinsock();
    const NativeSocket s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    closeSocket(static_cast<SocketHandle>(s));
    return ntohs(address.sin_port);
}

// The zeroed address leaves the port at 0, so the system chooses it. The socket listens with a
// backlog of 1 and stays open until destruction, so the port stays taken for the object's
// lifetime.
ListeningSocket::ListeningSocket() {
    useWinsock();
    const NativeSocket s = ::socket(AF_INET, SOCK_STREAM, 0);
    handle_ = static_cast<SocketHandle>(s);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(s, 1);
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
}

ListeningSocket::~ListeningSocket() {
    closeSocket(handle_);
}

// The receive buffer is set before connect, because TCP settles the window during the handshake.
// TCP_NODELAY sends small writes at once. If binding fromAddress fails, the constructor returns
// with connected_ false but keeps the handle, so close still releases it.
LoopbackSocket::LoopbackSocket(int port, int receiveBuffer, const char* fromAddress) {
    useWinsock();
    const NativeSocket s = ::socket(AF_INET, SOCK_STREAM, 0);
    handle_ = static_cast<SocketHandle>(s);
    if (receiveBuffer > 0)
        ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer), sizeof receiveBuffer);
    const int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    if (fromAddress != nullptr) {
        sockaddr_in own{};
        own.sin_family = AF_INET;
        own.sin_addr.s_addr = ::inet_addr(fromAddress);
        if (::bind(s, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0) return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

LoopbackSocket::~LoopbackSocket() {
    close();
}

// Calling close again, or from the destructor after an explicit close, does nothing because the
// handle is reset to kNoSocket.
void LoopbackSocket::close() {
    if (handle_ != kNoSocket) closeSocket(handle_);
    handle_ = kNoSocket;
}

// A linger time of 0 makes the later close send a reset instead of an orderly end, so the peer
// sees a reset connection rather than end of stream.
void LoopbackSocket::resetOnClose() {
    linger abort{};
    abort.l_onoff = 1;
    abort.l_linger = 0;
    ::setsockopt(static_cast<NativeSocket>(handle_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
                 sizeof abort);
}

// Loops over partial sends until everything is written. A failed send or a send of 0 bytes returns
// false. Empty data returns true only while the socket is open.
bool LoopbackSocket::send(std::string_view data) {
    while (handle_ != kNoSocket && !data.empty()) {
#ifdef _WIN32
        const int n = ::send(static_cast<SOCKET>(handle_), data.data(), static_cast<int>(data.size()), 0);
#else
        // MSG_NOSIGNAL makes writing to a connection the peer has closed fail with an error
        // instead of raising SIGPIPE, which would end the test process.
        const ssize_t n = ::send(static_cast<int>(handle_), data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
#endif
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return handle_ != kNoSocket;
}

// The deadline is fixed once, so retries after EINTR wait only for the time left. At most one recv
// happens, of up to min(64 KiB, maxBytes) bytes: with maxBytes 10, at most 10 bytes are appended
// even when more are waiting. A recv of 0 bytes (orderly end by the peer) and errors both report
// closed.
LoopbackSocket::Receive LoopbackSocket::receive(std::string& into, std::chrono::milliseconds timeout,
                                                std::size_t maxBytes) {
    if (handle_ == kNoSocket) return Receive::closed;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Receive::timeout;
#ifdef _WIN32
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(static_cast<SOCKET>(handle_), &readable);
        // Splits the milliseconds left into seconds and microseconds, e.g. 1500 ms becomes {1,
        // 500000}.
        timeval wait{static_cast<long>(left / 1000), static_cast<long>((left % 1000) * 1000)};
        // Windows ignores select's first argument, so 0 is passed.
        const int ready = ::select(0, &readable, nullptr, nullptr, &wait);
        if (ready == 0) return Receive::timeout;
        if (ready < 0) return Receive::closed;
        char chunk[65536];
        const int n =
            ::recv(static_cast<SOCKET>(handle_), chunk, static_cast<int>(std::min(sizeof chunk, maxBytes)), 0);
#else
        pollfd p{static_cast<int>(handle_), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return Receive::timeout;
        if (ready < 0) return Receive::closed;
        char chunk[65536];
        const ssize_t n = ::recv(static_cast<int>(handle_), chunk, std::min(sizeof chunk, maxBytes), 0);
        if (n < 0 && errno == EINTR) continue;
#endif
        if (n <= 0) return Receive::closed;
        into.append(chunk, static_cast<std::size_t>(n));
        return Receive::data;
    }
}

// ---- child processes ----------------------------------------------------------------------------------------

#ifdef _WIN32

namespace {
std::string quoteArgument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            out.append(backslashes * 2 + 1, '\\');
        else
            out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}
}  // namespace

// The reader thread appends to buffered and sets outputEnded while holding mutex, and notifies
// wake after each change. readLine takes that lock to consume, so every field shared with the
// thread is touched only under it.
struct ChildProcess::Impl {
    PROCESS_INFORMATION process{};
    HANDLE toChild = nullptr;
    HANDLE fromChild = nullptr;
    std::string buffered;
    bool outputEnded = false;
    bool ok = false;
    // Output is read by a thread of its own: an anonymous pipe cannot be waited on with a time-out.
    std::thread reader;
    std::mutex mutex;
    std::condition_variable wake;
};

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const fs::path& stderrFile)
    : impl_(std::make_unique<Impl>()) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE childIn = nullptr, childOut = nullptr;
    if (!CreatePipe(&childIn, &impl_->toChild, &inherit, 0)) return;
    if (!CreatePipe(&impl_->fromChild, &childOut, &inherit, 0)) return;
    // The parent's ends are made non-inheritable so that the child holds no copy of them.
    // Otherwise the child's own copy of its input's write end would keep its standard input open
    // after closeInput.
    SetHandleInformation(impl_->toChild, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(impl_->fromChild, HANDLE_FLAG_INHERIT, 0);
    // The error file is opened inheritable so the child can use it, and shared for reading and
    // writing so a test can read it while the child runs.
    HANDLE err = CreateFileA(stderrFile.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = err;
    std::string commandLine = quoteArgument(program);
    for (const auto& a : arguments) commandLine += " " + quoteArgument(a);
    impl_->ok = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP,
                               nullptr, nullptr, &startup, &impl_->process) != 0;
    // The parent's copies of the child's ends are closed, so that once the child exits no write
    // end of its output pipe remains and the reader's ReadFile ends.
    CloseHandle(childIn);
    CloseHandle(childOut);
    if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
    if (!impl_->ok) return;
    Impl* d = impl_.get();
    // The thread keeps the raw Impl pointer. This holds because the destructor joins the thread
    // before impl_ is freed.
    d->reader = std::thread([d] {
        char chunk[4096];
        for (;;) {
            DWORD got = 0;
            // ReadFile fails with a broken pipe, or returns 0 bytes, when the child's output ends;
            // both mark outputEnded and end the thread.
            const bool ok = ReadFile(d->fromChild, chunk, sizeof chunk, &got, nullptr) && got > 0;
            std::lock_guard lock(d->mutex);
            if (!ok) {
                d->outputEnded = true;
                d->wake.notify_all();
                return;
            }
            d->buffered.append(chunk, got);
            d->wake.notify_all();
        }
    });
}

// Closes input first, then kills the child if it is still running and waits up to 10 seconds. The
// child's exit ends the reader thread, which is then joined before its handles close. When start
// failed, no reader thread exists to join.
ChildProcess::~ChildProcess() {
    closeInput();
    if (impl_->ok) {
        if (WaitForSingleObject(impl_->process.hProcess, 0) != WAIT_OBJECT_0) {
            TerminateProcess(impl_->process.hProcess, 1);
            WaitForSingleObject(impl_->process.hProcess, 10000);
        }
        if (impl_->reader.joinable()) impl_->reader.join();
        CloseHandle(impl_->process.hProcess);
        CloseHandle(impl_->process.hThread);
    }
    if (impl_->fromChild) CloseHandle(impl_->fromChild);
}

bool ChildProcess::started() const {
    return impl_->ok;
}

bool ChildProcess::send(const std::string& text) {
    if (!impl_->toChild) return false;
    DWORD written = 0;
    // One blocking WriteFile call; it succeeds only if every byte was written.
    return WriteFile(impl_->toChild, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

void ChildProcess::closeInput() {
    if (impl_->toChild) CloseHandle(impl_->toChild);
    impl_->toChild = nullptr;
}

// Waits until a complete line is buffered or output has ended. A final piece of output without
// "\n" is not returned. A trailing "\r" is removed so that CRLF lines read like LF lines.
std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
    std::unique_lock lock(impl_->mutex);
    std::size_t eol = std::string::npos;
    impl_->wake.wait_for(lock, timeout, [&] {
        eol = impl_->buffered.find('\n');
        return eol != std::string::npos || impl_->outputEnded;
    });
    if (eol == std::string::npos) return std::nullopt;
    std::string line = impl_->buffered.substr(0, eol);
    impl_->buffered.erase(0, eol + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout) {
    if (!impl_->ok) return std::nullopt;
    // The time-out in milliseconds is passed to WaitForSingleObject as a DWORD.
    if (WaitForSingleObject(impl_->process.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(impl_->process.hProcess, &code);
    return static_cast<int>(code);
}

bool ChildProcess::sendSignal(int) {
    return false;
}

// The child ends with exit code 1, which waitExit then reports; the wait is bounded at 10 seconds.
void ChildProcess::terminate() {
    if (!impl_->ok) return;
    TerminateProcess(impl_->process.hProcess, 1);
    WaitForSingleObject(impl_->process.hProcess, 10000);
}

#else

// exitCode keeps the status once the child has been reaped, because waitpid can collect it only
// once; later waitExit calls return it and the destructor skips the kill.
struct ChildProcess::Impl {
    pid_t pid = -1;
    int toChild = -1;
    int fromChild = -1;
    std::string buffered;
    bool outputEnded = false;
    std::optional<int> exitCode;
};

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const fs::path& stderrFile)
    : impl_(std::make_unique<Impl>()) {
    int in[2], out[2];
    if (pipe(in) != 0) return;
    if (pipe(out) != 0) {
        ::close(in[0]), ::close(in[1]);
        return;
    }
    impl_->pid = fork();
    // In the child: the pipe ends become its descriptors 0 and 1 and the file its descriptor 2,
    // then every original descriptor is closed. execv does not search PATH, so program must be a
    // path. If exec fails, _exit(127) ends the child without running the parent's exit handlers or
    // flushing its copied stdio buffers, and waitExit reports 127.
    if (impl_->pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        const int err = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, STDERR_FILENO);
        ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]), ::close(err);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    impl_->toChild = in[1];
    impl_->fromChild = out[0];
}

// Closes both pipes, then kills with SIGKILL and reaps the child if it has not been reaped yet, so
// that no zombie is left. If fork failed, pid is -1 and nothing is killed.
ChildProcess::~ChildProcess() {
    closeInput();
    if (impl_->fromChild >= 0) ::close(impl_->fromChild);
    if (impl_->pid > 0 && !impl_->exitCode) {
        kill(impl_->pid, SIGKILL);
        waitpid(impl_->pid, nullptr, 0);
    }
}

bool ChildProcess::started() const {
    return impl_->pid > 0;
}

bool ChildProcess::send(const std::string& text) {
    std::size_t sent = 0;
    // Loops over partial writes and retries after EINTR. A write of 0 bytes or an error returns
    // false.
    while (impl_->toChild >= 0 && sent < text.size()) {
        const ssize_t n = ::write(impl_->toChild, text.data() + sent, text.size() - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return impl_->toChild >= 0;
}

void ChildProcess::closeInput() {
    if (impl_->toChild >= 0) ::close(impl_->toChild);
    impl_->toChild = -1;
}

// Complete buffered lines are returned first, even after output has ended. A read of 0 bytes marks
// the end and loops back to return any line still buffered. A "\r" before the "\n" is kept here.
std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const std::size_t eol = impl_->buffered.find('\n');
        if (eol != std::string::npos) {
            std::string line = impl_->buffered.substr(0, eol);
            impl_->buffered.erase(0, eol + 1);
            return line;
        }
        if (impl_->outputEnded || impl_->fromChild < 0) return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd p{impl_->fromChild, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char chunk[4096];
        const ssize_t n = ::read(impl_->fromChild, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            impl_->outputEnded = true;
            continue;
        }
        impl_->buffered.append(chunk, static_cast<std::size_t>(n));
    }
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout) {
    if (impl_->exitCode) return impl_->exitCode;
    if (impl_->pid <= 0) return std::nullopt;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        if (waitpid(impl_->pid, &status, WNOHANG) == impl_->pid) {
            // A normal exit gives its status; death by a signal gives 128 plus the signal number,
            // e.g. SIGKILL, 9 on Linux, gives 137.
            impl_->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return impl_->exitCode;
        }
        if (Clock::now() >= deadline) return std::nullopt;
        // Polls with WNOHANG every 10 ms until the deadline, so the wait can overrun the time-out
        // by up to one sleep.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool ChildProcess::sendSignal(int signalNumber) {
    return impl_->pid > 0 && kill(impl_->pid, signalNumber) == 0;
}

void ChildProcess::terminate() {
    // Does nothing before a successful fork or after the child has been reaped. Otherwise it
    // records 128 + SIGKILL as the exit code, whatever waitpid reported.
    if (impl_->pid <= 0 || impl_->exitCode) return;
    kill(impl_->pid, SIGKILL);
    int status = 0;
    waitpid(impl_->pid, &status, 0);
    impl_->exitCode = 128 + SIGKILL;
}

#endif

// stderr is flushed before the swap so that earlier buffered text goes to the old target, and
// after fn so that fn's buffered text reaches the file. Descriptor 2 is saved with dup, pointed at
// the file, and restored afterwards. The file is read once both descriptors are closed, and the
// TempDir removes it on return.
std::string captureStandardError(const std::function<void()>& fn) {
    TempDir dir("stderr");
    const std::string path = (dir.path() / "stderr.txt").string();
    std::fflush(stderr);
    const int file = openForWriting(path);
    const int saved = duplicate(2);
    duplicateTo(file, 2);
    fn();
    std::fflush(stderr);
    duplicateTo(saved, 2);
    closeDescriptor(saved);
    closeDescriptor(file);
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace platform::testing
