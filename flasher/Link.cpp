/*
 * Link drives one device through a usb::UsbDriver handle: it opens and closes the device, writes
 * commands and drains what the device sends back. A write that stops part-way leaves a count of
 * bytes owed to that device's description, and the next write first pays them off with zeros,
 * unless another description has been opened since. drain() polls the driver's status and reads
 * queued bytes into a fixed buffer until several empty polls in a row or a time limit. It then
 * splits text at CR into lines, or formats binary data as 8-byte hex dump lines, which
 * receiveData() passes to the report callback.
 */
#include "flasher/Link.h"

#include <algorithm>
#include <cstdio>

namespace flasher {

namespace {

// A drain ends after five empty polls in a row, with four 10 ms pauses between them.
constexpr int kIdlePolls = 5;
constexpr std::chrono::milliseconds kPollInterval{10};
constexpr std::chrono::milliseconds kAnswerWait{1000};
// After the zeros that complete a cut message, before the next message: time for the device to take them apart.
constexpr std::chrono::milliseconds kResyncPause{50};

// Printable ASCII plus CR and LF; any other byte makes the whole drain binary.
bool isTextByte(std::uint8_t b) {
    return (b >= 0x20 && b <= 0x7E) || b == '\r' || b == '\n';
}

}  // namespace

// Only the first 8 bytes are used: hex pairs start at columns 0, 3, … 21 and the characters at 26
// to 33. For example, 0x41 0x0A gives "41 0a" and, at column 26, "A.". Bytes 0x21 to 0x7F appear
// as themselves, and space and all other bytes appear as a dot.
std::string dumpLine(std::span<const std::uint8_t> bytes) {
    std::string line(35, ' ');
    std::size_t n = std::min<std::size_t>(bytes.size(), 8);
    static constexpr char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t b = bytes[i];
        line[3 * i] = digits[b >> 4];
        line[3 * i + 1] = digits[b & 15];
        line[26 + i] = (b >= 0x21 && b <= 0x7F) ? static_cast<char>(b) : '.';
    }
    return line;
}

// The buffer has one byte more than kReceiveBufferSize so that drain() can put a NUL after a full
// buffer; without a sleeper, realSleep is used.
Link::Link(usb::UsbDriver& driver, Report report, Sleeper sleeper)
    : driver_(driver),
      report_(std::move(report)),
      sleeper_(sleeper ? std::move(sleeper) : Sleeper(realSleep)),
      buffer_(new std::uint8_t[kReceiveBufferSize + 1]()) {}

Link::~Link() {
    if (isOpen()) driver_.close(handle_);
}

// One Link per process on the system driver, built on the first call.
Link& Link::instance() {
    static Link link(usb::systemDriver());
    return link;
}

void Link::setReport(Report report) {
    report_ = std::move(report);
}

void Link::sleep(std::chrono::milliseconds duration) const {
    sleeper_(duration);
}

void Link::say(int kind, const std::string& text) const {
    if (report_) report_(kind, text);
}

std::vector<std::string> Link::listDevices() {
    std::vector<std::string> list;
    unsigned n = 0;
    if (driver_.createDeviceInfoList(n) != usb::ok) return list;
    for (unsigned i = 0; i < n; ++i) {
        std::string description;
        if (driver_.getDeviceDescription(i, description) != usb::ok) continue;
        // Descriptions are cut to kDescriptionCapacity - 1 characters before the prefix test, as a
        // fixed buffer of that capacity would hold them.
        if (description.size() >= usb::kDescriptionCapacity) description.resize(usb::kDescriptionCapacity - 1);
        if (description.starts_with(kDevicePrefix)) list.push_back(std::move(description));
    }
    return list;
}

usb::Handle Link::openLink(std::string_view description) {
    usb::Handle h = usb::kNoHandle;
    // Purge, time-outs and the status query run whatever the open gave; only the open, the
    // time-outs and the status decide, and a handle failing either is closed.
    if (driver_.openByDescription(description, h) != usb::ok) h = usb::kNoHandle;
    driver_.purge(h, usb::purgeRx | usb::purgeTx);  // its outcome does not count
    usb::Status timeouts = driver_.setTimeouts(h, kLinkTimeoutMs, kLinkTimeoutMs);
    unsigned rx = 0, tx = 0, events = 0;
    usb::Status status = driver_.getStatus(h, rx, tx, events);
    if (h == usb::kNoHandle || timeouts != usb::ok || status != usb::ok) {
        if (h != usb::kNoHandle) driver_.close(h);
        return usb::kNoHandle;
    }
    return h;
}

int Link::openDevice(std::string_view description) {
    // The link holds one handle; one it would drop unclosed would keep its device locked until the process ends.
    if (isOpen()) {
        driver_.close(handle_);
        handle_ = usb::kNoHandle;
    }
    handle_ = openLink(description);
    // The description is recorded even when the open failed, so the owed count is kept or dropped
    // by description alone.
    opened(description);
    if (isOpen()) {
        say(kindProgress, "Device opened.");
        return 0;
    }
    say(kindError, "Device could not be opened. Try disconnect device cable and connect it again.");
    return -1;
}

int Link::closeDevice() {
    if (!isOpen()) return -1;
    driver_.close(handle_);
    handle_ = usb::kNoHandle;
    return 0;
}

int Link::sendCommandText(std::string_view text) {
    if (write(text) != usb::ok) {
        say(kindError, "Error sending command");
        return -1;
    }
    say(kindProgress, "Command sent.");
    // Only an answer that arrives within about a second of waiting is reported; a failed drain
    // still returns 0.
    sleep(kAnswerWait);
    receiveData();
    return 0;
}

Drain Link::receiveData() {
    Drain result = drain();
    if (result.error == Drain::Error::bufferFull) say(kindError, "Error - buffer is full.");
    if (result.error == Drain::Error::readFailed) say(kindError, "Error - Buffer is not empty but reading failed !");
    for (const std::string& line : result.lines) say(kindData, line);
    return result;
}

usb::Status Link::listDeviceCount(unsigned& count) {
    count = 0;
    return driver_.listDeviceCount(count);
}

usb::Status Link::listAllDescriptions(unsigned maxCount, std::vector<std::string>& descriptions) {
    usb::Status status = driver_.listDescriptions(maxCount, descriptions);
    if (descriptions.size() > maxCount) descriptions.resize(maxCount);
    return status;
}

usb::Status Link::openHandle(std::string_view description) {
    if (isOpen()) closeHandle();
    usb::Handle h = usb::kNoHandle;
    usb::Status status = driver_.openByDescription(description, h);
    handle_ = status == usb::ok ? h : usb::kNoHandle;
    opened(description);
    return status;
}

void Link::opened(std::string_view description) {
    description_ = description;
    // Reopening the same description keeps the debt, so its next write completes the cut message
    // first.
    if (owed_ > 0 && owedTo_ != description_) owed_ = 0;  // another device: it owes nothing
}

usb::Status Link::setTimeouts(unsigned readMs, unsigned writeMs) {
    return driver_.setTimeouts(handle_, readMs, writeMs);
}

usb::Status Link::purge(unsigned mask) {
    return driver_.purge(handle_, mask);
}

usb::Status Link::closeHandle() {
    if (!isOpen()) return usb::invalidHandle;
    usb::Status status = driver_.close(handle_);
    handle_ = usb::kNoHandle;
    return status;
}

usb::Status Link::write(std::span<const std::uint8_t> bytes, unsigned& written) {
    written = 0;
    if (owed_ > 0 && !resynchronise()) return usb::ioError;
    usb::Status status = driver_.write(handle_, bytes.data(), static_cast<unsigned>(bytes.size()), written);
    // For example, a 64-byte message with 40 written owes 24; a write of nothing records no debt.
    if (written > 0 && written < bytes.size()) {
        owed_ = bytes.size() - written;
        owedTo_ = description_;
    }
    // A short write that the driver calls ok is turned into ioError so callers see the cut.
    if (status == usb::ok && written < bytes.size()) return usb::ioError;
    return status;
}

bool Link::resynchronise() {
    // The device still reads the rest of the interrupted message: complete it with zeros (a data packet padded
    // like the last one of an image), so that what follows is taken as a message of its own again.
    std::vector<std::uint8_t> zeros(owed_, 0);
    unsigned done = 0;
    driver_.write(handle_, zeros.data(), static_cast<unsigned>(zeros.size()), done);
    // A partial zero write shrinks the debt and fails; the next write tries the remainder again.
    owed_ -= std::min<std::size_t>(done, owed_);
    if (owed_ == 0) {
        sleep(kResyncPause);
        say(kindProgress, "Resynchronised after an interrupted write.");
        return true;
    }
    say(kindError, "Error - device out of step after an interrupted write. Close and open the device again.");
    return false;
}

usb::Status Link::write(std::string_view text) {
    unsigned written = 0;
    return write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), written);
}

Drain Link::drain() {
    Drain result;
    // count_ restarts at zero, so received() shows only the last drain.
    count_ = 0;
    int idle = kIdlePolls;
    // A device that never stops sending would otherwise keep the drain going until the buffer is full.
    const auto deadline = driver_.now() + kDrainTimeLimit;
    for (;;) {
        unsigned queued = 0, tx = 0, events = 0;
        // A status query that fails (nothing open, device unplugged) ends the drain: no more data can come.
        if (driver_.getStatus(handle_, queued, tx, events) != usb::ok) {
            result.error = Drain::Error::statusFailed;
            break;
        }
        // Checked before reading so that no read can pass kReceiveBufferSize; the queued bytes are
        // then left with the driver.
        if (count_ + queued > kReceiveBufferSize) {
            result.error = Drain::Error::bufferFull;
            break;
        }
        if (queued > 0) {
            unsigned got = 0;
            if (driver_.read(handle_, buffer_.get() + count_, queued, got) != usb::ok) {
                result.error = Drain::Error::readFailed;
                break;
            }
            // The minimum keeps count_ within the buffer even if the driver reports more than it
            // was asked for.
            count_ += std::min(got, queued);
            if (got > 0) {
                idle = kIdlePolls;
                // The deadline is also checked after reads that fetched data, so a steady stream
                // still ends.
                if (driver_.now() >= deadline) break;
                continue;
            }
            // Announced bytes that a read could not fetch within its time-out count as an empty poll.
        }
        if (--idle == 0 || driver_.now() >= deadline) break;
        sleep(kPollInterval);
    }
    // The NUL goes into the extra byte allocated in the constructor.
    buffer_[count_] = 0;
    result.count = count_;
    lastDrainError_ = result.error;
    if (count_ == 0) return result;

    std::span<const std::uint8_t> data(buffer_.get(), count_);
    result.binary = !std::all_of(data.begin(), data.end(), isTextByte);
    if (!result.binary) {
        std::size_t start = 0;
        // Lines end at CR only: "OK\r\nREADY\r" gives "OK" and "\nREADY", and text after the last
        // CR is dropped, so "ab" gives no lines.
        for (std::size_t i = 0; i < count_; ++i) {
            if (data[i] != '\r') continue;
            result.lines.emplace_back(reinterpret_cast<const char*>(data.data() + start), i - start);
            start = i + 1;
        }
        return result;
    }
    // One line per 8 bytes, so 20 bytes give three dump lines, then "Received: 20 bytes".
    for (std::size_t at = 0; at < count_; at += 8) result.lines.push_back(dumpLine(data.subspan(at)));
    char trailer[48];
    std::snprintf(trailer, sizeof trailer, "Received: %zu bytes", count_);
    result.lines.emplace_back(trailer);
    return result;
}

// The view points into the link's buffer and changes with the next drain.
std::span<const std::uint8_t> Link::received() const {
    return {buffer_.get(), count_};
}

}  // namespace flasher
