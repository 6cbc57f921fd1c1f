// The "serial" backend: FTDI interfaces through Linux's USB-serial driver. The kernel names each FTDI port
// /dev/ttyUSB<n>; sysfs links /sys/class/tty/ttyUSB<n>/device into the USB device tree, where an ancestor directory
// holds the device's "product" string, which is the description the FTDI driver would report.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>

#include "usb/UsbDriver.h"

namespace usb {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Port {
    std::string node;  // ttyUSB<n>
    std::string description;
};

// Nothing when the file cannot be opened (sysfs has the attribute only where it applies).
std::optional<std::string> firstLine(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

// The description FTDI's driver would report for a tty: the product string of the USB device above it (the nearest
// ancestor of its "device" link that has one). A chip with several channels (dual, quad) has one USB interface per
// channel; FTDI's driver names them "<product> A", "<product> B", ... after the interface number.
bool productOf(const fs::path& ttyDir, std::string& product) {
    std::error_code ec;
    fs::path dir = fs::canonical(ttyDir / "device", ec);
    if (ec) return false;
    std::string interfaceNumber;
    for (int level = 0; level < 6 && !dir.empty(); ++level, dir = dir.parent_path()) {
        if (interfaceNumber.empty()) interfaceNumber = firstLine(dir / "bInterfaceNumber").value_or("");
        const std::optional<std::string> productLine = firstLine(dir / "product");
        if (!productLine) {
            if (dir == dir.root_path()) break;
            continue;
        }
        product = *productLine;
        const unsigned long interfaces =
            std::strtoul(firstLine(dir / "bNumInterfaces").value_or("").c_str(), nullptr, 10);
        char* end = nullptr;
        const unsigned long channel = std::strtoul(interfaceNumber.c_str(), &end, 16);
        if (interfaces > 1 && !interfaceNumber.empty() && *end == '\0' && channel < 26)
            product += " " + std::string(1, static_cast<char>('A' + channel));
        if (product.size() >= kDescriptionCapacity) product.resize(kDescriptionCapacity - 1);
        return true;
    }
    return false;
}

std::vector<Port> scan(const SerialPaths& paths) {
    std::vector<std::pair<unsigned long, Port>> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::path(paths.sysfsRoot) / "class" / "tty", ec)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("ttyUSB", 0) != 0 || name.size() == 6) continue;
        char* end = nullptr;
        unsigned long n = std::strtoul(name.c_str() + 6, &end, 10);
        if (*end != '\0') continue;
        Port port{name, {}};
        if (productOf(entry.path(), port.description)) found.emplace_back(n, std::move(port));
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Port> ports;
    for (auto& f : found) ports.push_back(std::move(f.second));
    return ports;
}

int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

class SerialDriver final : public UsbDriver {
public:
    explicit SerialDriver(SerialPaths paths) : paths_(std::move(paths)) {}
    ~SerialDriver() override {
        for (auto& [handle, port] : open_) ::close(port.fd);
    }

    Status createDeviceInfoList(unsigned& count) override {
        std::lock_guard lock(mutex_);
        list_ = scan(paths_);
        count = static_cast<unsigned>(list_.size());
        return ok;
    }

    Status getDeviceDescription(unsigned index, std::string& description) override {
        std::lock_guard lock(mutex_);
        if (index >= list_.size()) return deviceNotFound;
        description = list_[index].description;
        return ok;
    }

    Status listDeviceCount(unsigned& count) override {
        count = static_cast<unsigned>(scan(paths_).size());
        return ok;
    }

    Status listDescriptions(unsigned maxCount, std::vector<std::string>& descriptions) override {
        descriptions.clear();
        for (auto& port : scan(paths_))
            if (descriptions.size() < maxCount) descriptions.push_back(std::move(port.description));
        return ok;
    }

    Status openByDescription(std::string_view description, Handle& handle) override {
        handle = kNoHandle;
        std::vector<Port> ports = scan(paths_);
        auto it = std::find_if(ports.begin(), ports.end(), [&](const Port& p) { return p.description == description; });
        if (it == ports.end()) return deviceNotFound;
        std::string node = (fs::path(paths_.devRoot) / it->node).string();
        int fd = ::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return deviceNotOpened;
        termios tio{};
        if (::tcgetattr(fd, &tio) != 0) {
            ::close(fd);
            return deviceNotOpened;
        }
        // Raw bytes both ways: the firmware's protocol is binary (packets, checksums), nothing may be translated.
        // Set fully rather than inherited from whoever used the port before: 8 data bits, no parity, one stop bit,
        // no flow control, and no hang-up on close (which would reset some adapters).
        ::cfmakeraw(&tio);
        tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
        tio.c_cflag |= CS8 | CLOCAL | CREAD;
        tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
            ::close(fd);
            return deviceNotOpened;
        }
        ::ioctl(fd, TIOCEXCL);  // one owner, as with the FTDI driver; not every tty supports it
        std::lock_guard lock(mutex_);
        handle = next_++;
        open_[handle] = OpenPort{fd, kSerialDefaultTimeoutMs, kSerialDefaultTimeoutMs};
        return ok;
    }

    Status close(Handle handle) override {
        std::lock_guard lock(mutex_);
        auto it = open_.find(handle);
        if (it == open_.end()) return invalidHandle;
        int rc = ::close(it->second.fd);
        open_.erase(it);
        return rc == 0 ? ok : ioError;
    }

    Status purge(Handle handle, unsigned mask) override {
        OpenPort port;
        if (!find(handle, port)) return invalidHandle;
        int queue = (mask & purgeRx) && (mask & purgeTx) ? TCIOFLUSH : (mask & purgeRx) ? TCIFLUSH : TCOFLUSH;
        if ((mask & (purgeRx | purgeTx)) == 0) return ok;
        return ::tcflush(port.fd, queue) == 0 ? ok : ioError;
    }

    Status setTimeouts(Handle handle, unsigned readMs, unsigned writeMs) override {
        std::lock_guard lock(mutex_);
        auto it = open_.find(handle);
        if (it == open_.end()) return invalidHandle;
        it->second.readMs = readMs ? readMs : kSerialDefaultTimeoutMs;
        it->second.writeMs = writeMs ? writeMs : kSerialDefaultTimeoutMs;
        return ok;
    }

    Status getStatus(Handle handle, unsigned& rxQueue, unsigned& txQueue, unsigned& events) override {
        rxQueue = txQueue = events = 0;
        OpenPort port;
        if (!find(handle, port)) return invalidHandle;
        int rx = 0;
        if (::ioctl(port.fd, FIONREAD, &rx) != 0) return ioError;
        int tx = 0;
        if (::ioctl(port.fd, TIOCOUTQ, &tx) != 0) tx = 0;
        if (rx == 0 && gone(port.fd)) return ioError;
        rxQueue = static_cast<unsigned>(std::max(rx, 0));
        txQueue = static_cast<unsigned>(std::max(tx, 0));
        return ok;
    }

    Status read(Handle handle, void* buffer, unsigned size, unsigned& bytesRead) override {
        bytesRead = 0;
        OpenPort port;
        if (!find(handle, port)) return invalidHandle;
        auto deadline = Clock::now() + std::chrono::milliseconds(port.readMs);
        auto* out = static_cast<std::uint8_t*>(buffer);
        while (bytesRead < size) {
            ssize_t n = ::read(port.fd, out + bytesRead, size - bytesRead);
            if (n > 0) {
                bytesRead += static_cast<unsigned>(n);
                continue;
            }
            // With VMIN and VTIME 0 an empty tty reads 0 bytes; a hang-up shows in the poll below.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return ioError;
            int wait = remainingMs(deadline);
            if (wait == 0) break;
            pollfd pfd{port.fd, POLLIN, 0};
            int rc = ::poll(&pfd, 1, wait);
            if (rc < 0 && errno != EINTR) return ioError;
            if (rc > 0 && (pfd.revents & (POLLERR | POLLNVAL))) return ioError;
            if (rc > 0 && (pfd.revents & POLLHUP) && !(pfd.revents & POLLIN)) return bytesRead > 0 ? ok : ioError;
        }
        return ok;
    }

    Status write(Handle handle, const void* data, unsigned size, unsigned& bytesWritten) override {
        bytesWritten = 0;
        OpenPort port;
        if (!find(handle, port)) return invalidHandle;
        auto deadline = Clock::now() + std::chrono::milliseconds(port.writeMs);
        const auto* in = static_cast<const std::uint8_t*>(data);
        while (bytesWritten < size) {
            ssize_t n = ::write(port.fd, in + bytesWritten, size - bytesWritten);
            if (n > 0) {
                bytesWritten += static_cast<unsigned>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return ioError;
            int wait = remainingMs(deadline);
            if (wait == 0) return ioError;  // timed out with bytes left
            pollfd pfd{port.fd, POLLOUT, 0};
            int rc = ::poll(&pfd, 1, wait);
            if (rc < 0 && errno != EINTR) return ioError;
            if (rc > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) return ioError;
        }
        return ok;
    }

private:
    struct OpenPort {
        int fd = -1;
        unsigned readMs = kSerialDefaultTimeoutMs;
        unsigned writeMs = kSerialDefaultTimeoutMs;
    };

    bool find(Handle handle, OpenPort& port) {
        std::lock_guard lock(mutex_);
        auto it = open_.find(handle);
        if (it == open_.end()) return false;
        port = it->second;
        return true;
    }

    // An unplugged adapter (or a closed far end of a pseudo-terminal) reports a hang-up or an error.
    static bool gone(int fd) {
        pollfd pfd{fd, POLLIN, 0};
        return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL));
    }

    SerialPaths paths_;
    std::mutex mutex_;
    std::vector<Port> list_;
    std::map<Handle, OpenPort> open_;
    Handle next_ = 1;
};

}  // namespace

std::unique_ptr<UsbDriver> makeSerialDriver(SerialPaths paths) {
    return std::make_unique<SerialDriver>(std::move(paths));
}

}  // namespace usb
