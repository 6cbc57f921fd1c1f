// The process-wide simulated USB bus behind the "sim" backend: which simulated readout interfaces are attached,
// their faults, and what was written to them. Tests and tools drive it through this API; scripts and other
// languages through the environment:
//
//   LUMETRA_SIM_DEVICES     descriptions separated by '|' (default: one device "Lumetra2 USB Simulated");
//                           an empty value attaches no device
//   LUMETRA_SIM_FAULTS      faults given to every device attached from the environment (syntax below)
//   LUMETRA_SIM_FLASH_DUMP  file that receives each image a simulated boot loader accepts
//   LUMETRA_SIM_JOURNAL     file to which every open, write and close a device takes is appended, one line each:
//                           "open <handle> <description>", "write <handle> <bytes in hex>", "close <handle>"
//                           (for tests of programs that hold the bus in their own process)
//
// Fault syntax: items separated by ',' (blanks ignored), each "<name>", "<name>@<n>" or "<name>@<n>:<k>", n >= 1.
// The faults, which counts each takes and what each does: the table in SimBus.cpp.
//
// Bytes the firmware sends reach the driver's receive queue in transfers of at most 65,536 bytes per status
// query, as bulk transfers arrive over time on a real bus. Nothing here sleeps: answers are ready as soon as a
// write returns. Bus time is the real clock, or model time (useModelTime) that only advance() moves, so that tests
// of stalls and chatter need no real waits: a write or read that would block until its time-out moves model time
// on by that time-out. A handle whose time-outs were never set would wait the driver's default (for ever on some
// drivers): such a wait fails at once and is counted (untimedWaits).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "usb/SimFirmware.h"
#include "usb/UsbDriver.h"

namespace usb::sim {

struct Faults {
    unsigned openFrom = 0;  // 0 = never fails; n = from the n-th call on
    unsigned writeFrom = 0;
    unsigned writeCount = 0;  // how many calls fail from writeFrom on; 0 = all of them
    unsigned readFrom = 0;
    unsigned readCount = 0;
    unsigned statusFrom = 0;
    unsigned statusCount = 0;
    bool purge = false;
    bool close = false;
    bool timeouts = false;
    unsigned unplugAt = 0;
    int checksumErrors = 0;  // -1 = always
    std::size_t floodBytes = 0;
    unsigned partialAt = 0;
    unsigned stallAt = 0;
    unsigned stallMs = 0;  // 0 = for good
    std::size_t chatterBytes = 0;
    unsigned chatterPeriodMs = 20;
    bool muteAfterFlash = false;
};

// Parses the fault syntax above; nullopt (and a message in `error`) for an unknown name or a bad count.
std::optional<Faults> parseFaults(std::string_view text, std::string* error = nullptr);

inline constexpr std::size_t kTransferSize = 65536;
inline constexpr std::size_t kDefaultFloodBytes = 500000;

// One driver call a device took, in order (for tests that fail each call of a run in turn).
struct BusCall {
    enum Kind : char { write = 'w', status = 's', read = 'r' };
    Kind kind;
    unsigned index;  // 1-based among the calls of its kind since open, as the fault counts go
};

class SimBus {
public:
    // The bus; filled from the environment on first use.
    static SimBus& instance();

    // Detaches everything, then attaches the devices the environment names.
    void resetFromEnvironment();
    // Detaches every device; open handles fail from then on.
    void clear();

    // Attaches a device; returns its id (>= 1), or -1 when `faults` does not parse.
    int attach(std::string description, std::string_view faults = {});
    // Unplugs a device: it leaves the list and its open handles fail with ioError. False for an unknown id.
    bool detach(int id);
    bool setFaults(int id, std::string_view faults);
    bool setFlashDumpPath(int id, std::string path);
    // Queues bytes as if the device's firmware had sent them.
    bool inject(int id, const std::vector<std::uint8_t>& bytes);

    // Ids of the attached devices in list order.
    std::vector<int> devices() const;
    // Queries below also answer for a device that was unplugged while still open.
    // Every write the device took, one entry per write, since it was attached.
    std::vector<std::vector<std::uint8_t>> writes(int id) const;
    std::vector<std::uint8_t> acceptedImage(int id) const;
    int checksumErrorsSent(int id) const;
    bool isOpen(int id) const;
    // The time-outs last set on the device's handle (0, 0 when none were).
    std::pair<unsigned, unsigned> timeouts(int id) const;
    // Waits that a handle without time-outs would have made on a stalled device.
    int untimedWaits(int id) const;
    // Writes, status queries and reads since the last open, in order (the first 1,000,000).
    std::vector<BusCall> calls(int id) const;

    // Bus time: the real clock by default; in model time it stands still until advance() moves it.
    using Clock = std::chrono::steady_clock;
    void useModelTime(bool on);
    void advance(std::chrono::milliseconds duration);
    Clock::time_point now() const;

    // Used by the "sim" driver (usb/UsbDriver.h semantics).
    Status count(unsigned& n);
    Status description(unsigned index, std::string& out);
    Status descriptions(unsigned maxCount, std::vector<std::string>& out);
    Status open(std::string_view description, Handle& handle);
    Status close(Handle handle);
    Status purge(Handle handle, unsigned mask);
    Status setTimeouts(Handle handle, unsigned readMs, unsigned writeMs);
    Status status(Handle handle, unsigned& rx, unsigned& tx);
    Status read(Handle handle, void* buffer, unsigned size, unsigned& got);
    Status write(Handle handle, const void* data, unsigned size, unsigned& written);

    SimBus();
    ~SimBus();
    SimBus(const SimBus&) = delete;
    SimBus& operator=(const SimBus&) = delete;

private:
    struct Device;
    Device* findLocked(int id, bool includeUnplugged = false) const;
    Device* byHandleLocked(Handle handle) const;
    void unplugLocked(Device& device);
    Clock::time_point nowLocked() const;
    void waitLocked(Device& device, unsigned timeoutMs);
    bool stalledLocked(Device& device) const;
    void chatterLocked(Device& device);
    void traceLocked(Device& device, BusCall::Kind kind, unsigned index);

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Device>> devices_;  // attached and unplugged-but-still-open devices
    int nextId_ = 1;
    Handle nextHandle_ = 1;
    std::string journalPath_;
    bool modelTime_ = false;
    Clock::time_point modelNow_{};

    void journalLocked(const std::string& line) const;
};

}  // namespace usb::sim
