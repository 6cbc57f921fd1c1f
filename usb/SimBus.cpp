#include "usb/SimBus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "platform/SystemInfo.h"
#include "platform/WholeNumber.h"

namespace usb::sim {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string cutDescription(std::string description) {
    if (description.size() >= kDescriptionCapacity) description.resize(kDescriptionCapacity - 1);
    return description;
}

// What a fault item may carry after its name.
enum class Count { none, required, optional };

// One fault: its name, the counts it takes ("name@n", "name@n:k"), the n it means without one, and how it is set
// (k is 0 when not given). The comment above each row says what it does.
struct FaultKind {
    const char* name;
    Count count;
    bool second;  // takes ":k"
    unsigned defaultCount;
    void (*set)(Faults& f, unsigned n, unsigned k);
};

const FaultKind kFaultKinds[] = {
    // opening the device fails (deviceNotOpened); open@n: from the n-th attempt on
    {"open", Count::optional, false, 1, [](Faults& f, unsigned n, unsigned) { f.openFrom = n; }},
    // writes fail (ioError) from the n-th write since the device was opened; write@n:k fails k writes from the n-th
    // on, and the later ones go through again
    {"write", Count::optional, true, 1,
     [](Faults& f, unsigned n, unsigned k) {
         f.writeFrom = n;
         f.writeCount = k;
     }},
    // reads fail (ioError) from the n-th read since open; read@n:k as for write
    {"read", Count::optional, true, 1,
     [](Faults& f, unsigned n, unsigned k) {
         f.readFrom = n;
         f.readCount = k;
     }},
    // status queries fail (ioError) from the n-th query since open; status@n:k as for write
    {"status", Count::optional, true, 1,
     [](Faults& f, unsigned n, unsigned k) {
         f.statusFrom = n;
         f.statusCount = k;
     }},
    // every purge fails (ioError)
    {"purge", Count::none, false, 0, [](Faults& f, unsigned, unsigned) { f.purge = true; }},
    // every close fails (ioError; the handle is still released)
    {"close", Count::none, false, 0, [](Faults& f, unsigned, unsigned) { f.close = true; }},
    // setting the time-outs fails (ioError)
    {"timeouts", Count::none, false, 0, [](Faults& f, unsigned, unsigned) { f.timeouts = true; }},
    // the device is unplugged just before the n-th write since open (that write fails)
    {"unplug", Count::required, false, 0, [](Faults& f, unsigned n, unsigned) { f.unplugAt = n; }},
    // the n-th write since open times out after half of its bytes went out (ioError; the count written says how many
    // did, and the firmware has taken them)
    {"partial", Count::required, false, 0, [](Faults& f, unsigned n, unsigned) { f.partialAt = n; }},
    // from the n-th write since open the device stops reading and answering, for good: writes time out with nothing
    // written, status queries see no new bytes; stall@n:ms ends the stall after ms milliseconds of bus time, and what
    // the device had to send then arrives
    {"stall", Count::required, true, 0,
     [](Faults& f, unsigned n, unsigned k) {
         f.stallAt = n;
         f.stallMs = k;
     }},
    // the device sends n bytes of text lines every 20 ms of bus time while open, whatever is asked; chatter@n:ms
    // every ms milliseconds
    {"chatter", Count::required, true, 0,
     [](Faults& f, unsigned n, unsigned k) {
         f.chatterBytes = n;
         f.chatterPeriodMs = k != 0 ? k : 20;
     }},
    // the firmware started by an accepted flash never answers (the version queries get nothing)
    {"mute-after-flash", Count::none, false, 0, [](Faults& f, unsigned, unsigned) { f.muteAfterFlash = true; }},
    // the boot loader answers the next 'F' with "!Checksum error" whatever the sum
    {"checksum-once", Count::none, false, 0, [](Faults& f, unsigned, unsigned) { f.checksumErrors = 1; }},
    // ... every 'F'
    {"checksum-always", Count::none, false, 0, [](Faults& f, unsigned, unsigned) { f.checksumErrors = -1; }},
    // each console answer is n bytes (default 500000) of text, more than a receive buffer holds
    {"flood", Count::optional, false, static_cast<unsigned>(kDefaultFloodBytes),
     [](Faults& f, unsigned n, unsigned) { f.floodBytes = n; }},
};

}  // namespace

std::optional<Faults> parseFaults(std::string_view text, std::string* error) {
    Faults faults;
    auto fail = [&](std::string message) -> std::optional<Faults> {
        if (error) *error = std::move(message);
        return std::nullopt;
    };
    while (!text.empty()) {
        std::size_t comma = text.find(',');
        std::string_view item = trim(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (item.empty()) continue;
        std::string_view name = item;
        std::size_t count = 0, second = 0;
        bool hasCount = false, hasSecond = false;
        auto number = [](std::string_view digits, std::size_t& out) {
            out = platform::parseWhole<std::size_t>(trim(digits)).value_or(0);
            return out > 0 && out <= 0xFFFFFFFFu;
        };
        if (std::size_t at = item.find('@'); at != std::string_view::npos) {
            name = trim(item.substr(0, at));
            std::string_view digits = item.substr(at + 1);
            std::size_t colon = digits.find(':');
            if (colon != std::string_view::npos) {
                if (!number(digits.substr(colon + 1), second))
                    return fail("bad count in fault \"" + std::string(item) + "\"");
                hasSecond = true;
                digits = digits.substr(0, colon);
            }
            if (!number(digits, count)) return fail("bad count in fault \"" + std::string(item) + "\"");
            hasCount = true;
        }
        const FaultKind* kind = nullptr;
        for (const FaultKind& k : kFaultKinds)
            if (name == k.name) kind = &k;
        if (hasSecond && !(kind && kind->second)) return fail("no second count in fault \"" + std::string(item) + "\"");
        if (!kind || (kind->count == Count::none && hasCount) || (kind->count == Count::required && !hasCount))
            return fail("unknown fault \"" + std::string(item) + "\"");
        kind->set(faults, hasCount ? static_cast<unsigned>(count) : kind->defaultCount, static_cast<unsigned>(second));
    }
    return faults;
}

namespace {

// Whether call number `n` fails for a fault "from`@`count" (count 0: for good).
bool failsAt(unsigned from, unsigned count, unsigned n) {
    return from != 0 && n >= from && (count == 0 || n - from < count);
}

constexpr std::size_t kMaxCalls = 1000000;
constexpr std::size_t kMaxChatterBacklog = 1 << 20;  // what a device's own buffers could hold

}  // namespace

struct SimBus::Device {
    int id = 0;
    std::string description;
    Faults faults;
    SimFirmware firmware;
    bool attached = true;
    Handle handle = kNoHandle;
    unsigned opens = 0;                            // attempts since attach
    unsigned writes = 0, reads = 0, statuses = 0;  // since open
    std::deque<std::uint8_t> pending;              // sent by the firmware, not yet arrived in the driver
    std::deque<std::uint8_t> rx;                   // the driver's receive queue
    std::vector<std::vector<std::uint8_t>> log;
    unsigned readMs = 0, writeMs = 0;  // as last set; 0 = never set
    int untimedWaits = 0;
    std::vector<BusCall> calls;  // since open
    std::chrono::steady_clock::time_point openedAt{}, stallSince{};
    bool stallStarted = false;
    std::uint64_t chatterSent = 0;  // bytes of chatter sent since open

    void applyFirmwareFaults() {
        firmware.options().checksumErrors = faults.checksumErrors;
        firmware.options().floodBytes = faults.floodBytes;
        firmware.options().muteAfterFlash = faults.muteAfterFlash;
    }
    void arrive(std::size_t limit) {
        std::size_t n = std::min(limit, pending.size());
        rx.insert(rx.end(), pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
    }
};

SimBus::SimBus() = default;
SimBus::~SimBus() = default;

SimBus& SimBus::instance() {
    static SimBus* bus = [] {
        auto* b = new SimBus;  // lives to the end of the process: drivers may still be used during exit
        b->resetFromEnvironment();
        return b;
    }();
    return *bus;
}

void SimBus::journalLocked(const std::string& line) const {
    if (journalPath_.empty()) return;
    if (std::FILE* f = std::fopen(journalPath_.c_str(), "ab")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

void SimBus::resetFromEnvironment() {
    clear();
    {
        std::lock_guard lock(mutex_);
        journalPath_ = platform::environmentVariable("LUMETRA_SIM_JOURNAL").value_or("");
    }
    std::string list = platform::environmentVariable("LUMETRA_SIM_DEVICES").value_or("Lumetra2 USB Simulated");
    std::string faultText = platform::environmentVariable("LUMETRA_SIM_FAULTS").value_or("");
    std::string error;
    if (!parseFaults(faultText, &error)) {
        std::fprintf(stderr, "usb sim: LUMETRA_SIM_FAULTS ignored: %s\n", error.c_str());
        faultText.clear();
    }
    std::string_view rest = list;
    while (!rest.empty()) {
        std::size_t bar = rest.find('|');
        std::string_view name = rest.substr(0, bar);
        rest = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
        if (!name.empty()) attach(std::string(name), faultText);
    }
}

void SimBus::clear() {
    std::lock_guard lock(mutex_);
    for (auto& d : devices_) unplugLocked(*d);
    std::erase_if(devices_, [](const auto& d) { return d->handle == kNoHandle; });
}

int SimBus::attach(std::string description, std::string_view faultText) {
    auto faults = parseFaults(faultText);
    if (!faults) return -1;
    auto device = std::make_unique<Device>();
    device->description = cutDescription(std::move(description));
    device->faults = *faults;
    device->applyFirmwareFaults();
    if (const auto dump = platform::environmentVariable("LUMETRA_SIM_FLASH_DUMP"))
        device->firmware.options().dumpPath = *dump;
    std::lock_guard lock(mutex_);
    device->id = nextId_++;
    devices_.push_back(std::move(device));
    return devices_.back()->id;
}

bool SimBus::detach(int id) {
    std::lock_guard lock(mutex_);
    Device* d = findLocked(id);
    if (!d) return false;
    unplugLocked(*d);
    std::erase_if(devices_, [](const auto& x) { return !x->attached && x->handle == kNoHandle; });
    return true;
}

bool SimBus::setFaults(int id, std::string_view faultText) {
    auto faults = parseFaults(faultText);
    std::lock_guard lock(mutex_);
    Device* d = findLocked(id);
    if (!d || !faults) return false;
    d->faults = *faults;
    d->applyFirmwareFaults();
    return true;
}

bool SimBus::setFlashDumpPath(int id, std::string path) {
    std::lock_guard lock(mutex_);
    Device* d = findLocked(id);
    if (!d) return false;
    d->firmware.options().dumpPath = std::move(path);
    return true;
}

bool SimBus::inject(int id, const std::vector<std::uint8_t>& bytes) {
    std::lock_guard lock(mutex_);
    Device* d = findLocked(id);
    if (!d) return false;
    d->pending.insert(d->pending.end(), bytes.begin(), bytes.end());
    return true;
}

std::vector<int> SimBus::devices() const {
    std::lock_guard lock(mutex_);
    std::vector<int> ids;
    for (const auto& d : devices_)
        if (d->attached) ids.push_back(d->id);
    return ids;
}

std::vector<std::vector<std::uint8_t>> SimBus::writes(int id) const {
    std::lock_guard lock(mutex_);
    Device* d = findLocked(id, true);
    return d ? d->log : std::vector<std::vector<std::uint8_t>>{};
}

std::vector<std::uint8_t> SimBus::acceptedImage(int id) const {
    std::lock_guard lock(mutex_);
    Device* d = findLocked(id, true);
    return d ? d->firmware.acceptedImage() : std::vector<std::uint8_t>{};
}

int SimBus::checksumErrorsSent(int id) const {
    std::lock_guard lock(mutex_);
    Device* d = findLocked(id, true);
    return d ? d->firmware.checksumErrorsSent() : 0;
}

std::pair<unsigned, unsigned> SimBus::timeouts(int id) const {
    std::lock_guard lock(mutex_);
    Device* d = findLocked(id, true);
    return d ? std::pair{d->readMs, d->writeMs} : std::pair{0u, 0u};
}

int SimBus::untimedWaits(int id) const {
    std::lock_guard lock(mutex_);
    Device* d = findLocked(id, true);
    return d ? d->untimedWaits : 0;
}

std::vector<BusCall> SimBus::calls(int id) const {
    std::lock_guard lock(mutex_);
    Device* d = findLocked(id, true);
    return d ? d->calls : std::vector<BusCall>{};
}

void SimBus::useModelTime(bool on) {
    std::lock_guard lock(mutex_);
    if (on && !modelTime_) modelNow_ = Clock::now();
    modelTime_ = on;
}

void SimBus::advance(std::chrono::milliseconds duration) {
    std::lock_guard lock(mutex_);
    modelNow_ += duration;
}

SimBus::Clock::time_point SimBus::now() const {
    std::lock_guard lock(mutex_);
    return nowLocked();
}

SimBus::Clock::time_point SimBus::nowLocked() const {
    return modelTime_ ? modelNow_ : Clock::now();
}

void SimBus::waitLocked(Device& device, unsigned timeoutMs) {
    if (timeoutMs == 0) {
        ++device.untimedWaits;  // a real driver would block here as long as its default allows
        return;
    }
    if (modelTime_) modelNow_ += std::chrono::milliseconds(timeoutMs);
}

bool SimBus::stalledLocked(Device& device) const {
    if (device.faults.stallAt == 0 || !device.stallStarted) return false;
    return device.faults.stallMs == 0 ||
           nowLocked() < device.stallSince + std::chrono::milliseconds(device.faults.stallMs);
}

void SimBus::chatterLocked(Device& device) {
    const Faults& f = device.faults;
    if (f.chatterBytes == 0 || f.chatterPeriodMs == 0 || stalledLocked(device)) return;
    auto periods = (nowLocked() - device.openedAt) / std::chrono::milliseconds(f.chatterPeriodMs);
    std::uint64_t due = static_cast<std::uint64_t>(std::max<decltype(periods)>(periods, 0)) * f.chatterBytes;
    if (due <= device.chatterSent) return;
    // What the device's own buffers could not hold is lost, as on a real interface.
    std::uint64_t from =
        std::max<std::uint64_t>(device.chatterSent, due - std::min<std::uint64_t>(due, kMaxChatterBacklog));
    // The chatter is one endless text of numbered 17-byte lines "CHATTER nnnnnnnn\r"; byte k is at column k % 17
    // of line k / 17.
    char line[24];
    for (std::uint64_t k = from; k < due; ++k) {
        if (k == from || k % 17 == 0)
            std::snprintf(line, sizeof line, "CHATTER %08lu\r", static_cast<unsigned long>(k / 17 % 100000000));
        device.pending.push_back(static_cast<std::uint8_t>(line[k % 17]));
    }
    device.chatterSent = due;
}

void SimBus::traceLocked(Device& device, BusCall::Kind kind, unsigned index) {
    if (device.calls.size() < kMaxCalls) device.calls.push_back({kind, index});
}

bool SimBus::isOpen(int id) const {
    std::lock_guard lock(mutex_);
    Device* d = findLocked(id, true);
    return d && d->handle != kNoHandle;
}

SimBus::Device* SimBus::findLocked(int id, bool includeUnplugged) const {
    for (const auto& d : devices_)
        if (d->id == id && (d->attached || includeUnplugged)) return d.get();
    return nullptr;
}

SimBus::Device* SimBus::byHandleLocked(Handle handle) const {
    if (handle == kNoHandle) return nullptr;
    for (const auto& d : devices_)
        if (d->handle == handle) return d.get();
    return nullptr;
}

void SimBus::unplugLocked(Device& device) {
    device.attached = false;
    device.pending.clear();
    device.rx.clear();
}

Status SimBus::count(unsigned& n) {
    std::lock_guard lock(mutex_);
    n = 0;
    for (const auto& d : devices_)
        if (d->attached) ++n;
    return ok;
}

Status SimBus::description(unsigned index, std::string& out) {
    std::lock_guard lock(mutex_);
    unsigned i = 0;
    for (const auto& d : devices_) {
        if (!d->attached) continue;
        if (i++ == index) {
            out = d->description;
            return ok;
        }
    }
    return deviceNotFound;
}

Status SimBus::descriptions(unsigned maxCount, std::vector<std::string>& out) {
    std::lock_guard lock(mutex_);
    out.clear();
    for (const auto& d : devices_)
        if (d->attached && out.size() < maxCount) out.push_back(d->description);
    return ok;
}

Status SimBus::open(std::string_view description, Handle& handle) {
    std::lock_guard lock(mutex_);
    handle = kNoHandle;
    for (const auto& d : devices_) {
        if (!d->attached || d->description != description) continue;
        ++d->opens;
        if (d->handle != kNoHandle) return deviceNotOpened;  // one owner at a time
        if (d->faults.openFrom != 0 && d->opens >= d->faults.openFrom) return deviceNotOpened;
        d->handle = nextHandle_++;
        d->writes = d->reads = d->statuses = 0;
        d->readMs = d->writeMs = 0;
        d->calls.clear();
        d->openedAt = nowLocked();
        d->chatterSent = 0;
        handle = d->handle;
        journalLocked("open " + std::to_string(handle) + " " + d->description);
        return ok;
    }
    return deviceNotFound;
}

Status SimBus::close(Handle handle) {
    std::lock_guard lock(mutex_);
    Device* d = byHandleLocked(handle);
    if (!d) return invalidHandle;
    journalLocked("close " + std::to_string(handle));
    d->handle = kNoHandle;
    Status result = d->attached && d->faults.close ? ioError : ok;
    std::erase_if(devices_, [](const auto& x) { return !x->attached && x->handle == kNoHandle; });
    return result;
}

Status SimBus::purge(Handle handle, unsigned mask) {
    std::lock_guard lock(mutex_);
    Device* d = byHandleLocked(handle);
    if (!d) return invalidHandle;
    if (!d->attached || d->faults.purge) return ioError;
    if (mask & purgeRx) d->rx.clear();
    return ok;
}

Status SimBus::setTimeouts(Handle handle, unsigned readMs, unsigned writeMs) {
    std::lock_guard lock(mutex_);
    Device* d = byHandleLocked(handle);
    if (!d) return invalidHandle;
    if (!d->attached || d->faults.timeouts) return ioError;
    d->readMs = readMs;
    d->writeMs = writeMs;
    return ok;
}

Status SimBus::status(Handle handle, unsigned& rx, unsigned& tx) {
    std::lock_guard lock(mutex_);
    rx = tx = 0;
    Device* d = byHandleLocked(handle);
    if (!d) return invalidHandle;
    ++d->statuses;
    traceLocked(*d, BusCall::status, d->statuses);
    if (!d->attached || failsAt(d->faults.statusFrom, d->faults.statusCount, d->statuses)) return ioError;
    chatterLocked(*d);
    if (!stalledLocked(*d)) d->arrive(kTransferSize);
    rx = static_cast<unsigned>(d->rx.size());
    return ok;
}

Status SimBus::read(Handle handle, void* buffer, unsigned size, unsigned& got) {
    std::lock_guard lock(mutex_);
    got = 0;
    Device* d = byHandleLocked(handle);
    if (!d) return invalidHandle;
    ++d->reads;
    traceLocked(*d, BusCall::read, d->reads);
    if (!d->attached || failsAt(d->faults.readFrom, d->faults.readCount, d->reads)) return ioError;
    chatterLocked(*d);
    if (d->rx.size() < size && !stalledLocked(*d)) d->arrive(size - d->rx.size());  // arrives while the read waits
    if (d->rx.size() < size) waitLocked(*d, d->readMs);
    std::size_t n = std::min<std::size_t>(size, d->rx.size());
    std::copy_n(d->rx.begin(), n, static_cast<std::uint8_t*>(buffer));
    d->rx.erase(d->rx.begin(), d->rx.begin() + static_cast<std::ptrdiff_t>(n));
    got = static_cast<unsigned>(n);
    return ok;
}

Status SimBus::write(Handle handle, const void* data, unsigned size, unsigned& written) {
    std::lock_guard lock(mutex_);
    written = 0;
    Device* d = byHandleLocked(handle);
    if (!d) return invalidHandle;
    ++d->writes;
    traceLocked(*d, BusCall::write, d->writes);
    if (d->faults.unplugAt != 0 && d->writes >= d->faults.unplugAt) unplugLocked(*d);
    if (!d->attached || failsAt(d->faults.writeFrom, d->faults.writeCount, d->writes)) return ioError;
    if (d->faults.stallAt != 0 && d->writes == d->faults.stallAt && !d->stallStarted) {
        d->stallStarted = true;
        d->stallSince = nowLocked();
    }
    if (stalledLocked(*d)) {
        waitLocked(*d, d->writeMs);
        return ioError;
    }
    std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(data), size);
    const bool partial = d->faults.partialAt == d->writes && size > 0;
    if (partial) {
        bytes = bytes.first(size / 2);
        waitLocked(*d, d->writeMs);
    }
    d->log.emplace_back(bytes.begin(), bytes.end());
    if (!journalPath_.empty()) {
        std::string line = "write " + std::to_string(handle);
        char hex[4];
        for (std::uint8_t b : bytes) {
            std::snprintf(hex, sizeof hex, " %02x", b);
            line += hex;
        }
        journalLocked(line);
    }
    std::vector<std::uint8_t> answer = d->firmware.receive(bytes);
    d->pending.insert(d->pending.end(), answer.begin(), answer.end());
    written = static_cast<unsigned>(bytes.size());
    return partial ? ioError : ok;
}

}  // namespace usb::sim
