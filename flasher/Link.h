// USB link: the one device handle of the process and its receive buffer, over the USB driver layer
// (usb/UsbDriver.h). Lists readout interfaces, opens one by description, writes to it, and drains what its
// firmware sends into the receive buffer, turning it into display lines.
//
// The JNI library uses the loaderlib-style operations (listDevices, openDevice, closeDevice, sendCommandText,
// receiveData); the window program uses the thin ones (listDeviceCount/listAllDescriptions, openHandle, purge,
// closeHandle, write, drain) and presents the outcome itself. Not thread-safe: one call at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "flasher/Report.h"
#include "usb/UsbDriver.h"

namespace flasher {

// Receive buffer size (a NUL follows the data, so one byte more is allocated).
inline constexpr std::size_t kReceiveBufferSize = 458756;
// Time-outs set by openDevice.
inline constexpr unsigned kLinkTimeoutMs = 500;
// The longest one drain goes on reading; what the device sends meanwhile stays queued for the next drain.
inline constexpr std::chrono::milliseconds kDrainTimeLimit{1000};
// Description prefix of the devices openDevice's list offers.
inline constexpr std::string_view kDevicePrefix = "Lumetra2 ";

// Outcome of one drain of the receive queue.
struct Drain {
    // statusFailed: a status query failed (nothing open, device gone); the drain ends there without a message.
    enum class Error { none, bufferFull, readFailed, statusFailed };
    Error error = Error::none;  // reported before the lines; the bytes already read are still shown
    std::size_t count = 0;      // bytes received by this drain
    bool binary = false;        // false: every byte was printable, CR or LF
    // Text: each line ended by a CR (the text after the last CR is not shown). Binary: the 35-character dump lines
    // and then "Received: <count> bytes". Empty when nothing was received.
    std::vector<std::string> lines;
};

class Link {
public:
    explicit Link(usb::UsbDriver& driver, Report report = {}, Sleeper sleeper = realSleep);
    ~Link();  // closes the handle if one is open
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // The process-wide link over usb::systemDriver(), with no report sink and real sleeps until set.
    static Link& instance();

    void setReport(Report report);
    const Report& report() const { return report_; }
    usb::UsbDriver& driver() { return driver_; }

    usb::Handle handle() const { return handle_; }
    bool isOpen() const { return handle_ != usb::kNoHandle; }

    // --- loaderlib operations (texts reported through the sink) ---

    // Descriptions that begin with "Lumetra2 ", in index order; devices whose description cannot be read are left
    // out silently. Empty when the list cannot be built.
    std::vector<std::string> listDevices();
    // Opens by description, purges both buffers, sets 500 ms time-outs and queries the status once; the handle, or
    // kNoHandle (a half-opened device is closed again). Does not touch the stored handle.
    usb::Handle openLink(std::string_view description);
    // Closes a handle already stored, then openLink and store the result. Reports kind 1
    // "Device opened." and returns 0, or reports kind 2 "Device could not be opened. Try disconnect device cable
    // and connect it again." and returns -1.
    int openDevice(std::string_view description);
    // -1 when nothing is open; otherwise closes (the driver's result is ignored), forgets the handle, returns 0.
    int closeDevice();
    // Writes the text's bytes as they are (no line end). Reports kind 2 "Error sending command" and returns -1 on
    // failure; otherwise reports kind 1 "Command sent.", sleeps 1,000 ms, runs receiveData and returns 0.
    int sendCommandText(std::string_view text);
    // Drains the receive queue and reports it: the error text (kind 2: "Error - buffer is full." or "Error - Buffer
    // is not empty but reading failed !"), then each line (kind 0); returns the drain.
    Drain receiveData();

    // --- thin operations (the window program presents outcomes itself) ---

    // The number of attached devices (all of them, unfiltered), and then their descriptions (at most maxCount).
    usb::Status listDeviceCount(unsigned& count);
    usb::Status listAllDescriptions(unsigned maxCount, std::vector<std::string>& descriptions);
    // Opens by description without purging or setting time-outs, and stores the handle (kNoHandle on failure).
    usb::Status openHandle(std::string_view description);
    // Purges with `mask` on the stored handle (fails when none is open).
    usb::Status purge(unsigned mask);
    // Closes the stored handle; the handle is forgotten whatever the result. `invalidHandle` when none was open.
    usb::Status closeHandle();
    // Sets the read and write time-outs on the stored handle.
    usb::Status setTimeouts(unsigned readMs, unsigned writeMs);
    // Writes bytes on the stored handle; `written` receives the driver's count. A write that took only part of the
    // bytes fails (ioError) even when the driver calls it a success: the device then waits for the rest, so before
    // the next write the link sends it that many zero bytes to bring its framing back in step ("Resynchronised
    // after an interrupted write." kind 1). While those cannot be sent every write is refused with kind 2
    // "Error - device out of step after an interrupted write. Close and open the device again.". The debt stays
    // with the device: reopening the same description keeps it, opening another drops it.
    usb::Status write(std::span<const std::uint8_t> bytes, unsigned& written);
    usb::Status write(std::string_view text);
    // Zero bytes the device is owed by an interrupted write.
    std::size_t owedBytes() const { return owed_; }

    // Drains the receive queue into the receive buffer: polls the queue, reads what is queued, and stops after
    // five empty polls in a row (four 10 ms sleeps), after kDrainTimeLimit of the driver's clock, or at the first
    // error. Nothing is reported.
    Drain drain();
    // The error of the last drain.
    Drain::Error lastDrainError() const { return lastDrainError_; }

    // The bytes of the last drain, exactly as received.
    std::span<const std::uint8_t> received() const;

    // Sleeps through the sleeper (for the waits the upload prescribes).
    void sleep(std::chrono::milliseconds duration) const;
    // Reports through the sink (nothing when it is empty).
    void say(int kind, const std::string& text) const;

private:
    usb::UsbDriver& driver_;
    Report report_;
    Sleeper sleeper_;
    usb::Handle handle_ = usb::kNoHandle;
    std::unique_ptr<std::uint8_t[]> buffer_;  // kReceiveBufferSize + 1
    std::size_t count_ = 0;
    Drain::Error lastDrainError_ = Drain::Error::none;
    std::string description_;  // of the open handle, or of the last one
    std::size_t owed_ = 0;     // zero bytes owed to the device of owedTo_
    std::string owedTo_;
    bool resynchronise();
    void opened(std::string_view description);
};

// The 35-character dump line of up to eight bytes: "%02x " per byte from column 0, blanks to column 25, from
// column 26 one character per byte (the byte itself for 0x21 to 0x7F, otherwise '.'), blanks to the end.
std::string dumpLine(std::span<const std::uint8_t> bytes);

}  // namespace flasher
