/*
 * Gives trimlib's tests a host table whose entries are free functions that forward to the one live
 * FakeHost through a file-level pointer, which the constructor sets and the destructor clears.
 * Most operations first call failing(), which appends the call's name, counts it and applies the
 * schedule set by failAt; they then check the sizes trimlib must pass and copy data to or from the
 * fake's public fields. The two acquisition entries build a whole frame through countFor from the
 * current threshold DAC and the held pixel configuration, and getFrame returns that frame. The
 * constructor writes each function's address into its slot in the table.
 */
#include "FakeHost.h"

#include <cstring>
#include <stdexcept>

namespace trimlib::test {

namespace {

// The live fake; h() dereferences it unchecked, so table entries may only be called while a
// FakeHost exists.
FakeHost* g_host = nullptr;

FakeHost& h() {
    return *g_host;
}

std::int32_t logMessage(const char* source, const char* message, std::int32_t) {
    h().logs.push_back(std::string(source) + "|" + message);
    return 0;
}

std::int32_t readFrameData(std::int32_t, void* buffer, std::int32_t* byteSize, std::int32_t type) {
    if (h().failing("readFrameData")) return -1;
    // 262144 bytes is 65536 32-bit counts, one full frame; any other size or type is refused.
    if (type != 7 || *byteSize != 262144) return -1;
    auto* out = static_cast<std::uint32_t*>(buffer);
    std::memset(out, 0, 262144);
    // Index 200 * 256 + c is column c of row 200, so each listed column shows a count of 3 and
    // every other pixel shows 0.
    for (int c : h().badColumns) out[200 * 256 + c] = 3;  // one failing row is enough
    return 0;
}

std::int32_t getHwItemCount(std::int32_t, std::int32_t* count) {
    if (h().failing("getHwItemCount")) return -1;
    *count = static_cast<std::int32_t>(h().hwItems.size());
    return 0;
}

std::int32_t getHwItemInfo(std::int32_t, std::int32_t index, host::HwItemInfo* info, std::int32_t* size) {
    if (h().failing("getHwItemInfo")) return -1;
    if (*size != 0 || info->value != nullptr) return -1;  // trimlib asks for the name only
    info->name = h().hwItems.at(static_cast<std::size_t>(index)).c_str();
    return 0;
}

std::int32_t setHwItem(std::int32_t, std::int32_t index, const void* data, std::int32_t size) {
    // Recorded before the failure check, so a test sees the index even when the write is refused.
    h().hvIndexWritten = index;
    if (h().failing("setHwItem") || size != 8 || index < 0) return -1;
    std::memcpy(&h().hv, data, 8);
    return 0;
}

std::int32_t setReadoutSettings(std::int32_t, const void* settings, std::int32_t size) {
    // The settings are stored before the failure decision, so a failed call still shows what
    // trimlib tried to send.
    if (size != 48) return -1;
    host::ReadoutSettings s;
    std::memcpy(&s, settings, 48);
    h().readoutSettings.push_back(s);
    return h().failing("setReadoutSettings") ? -1 : 0;
}

std::int32_t setDacs(std::int32_t, std::uint16_t* values, std::int32_t count, std::int32_t chip) {
    if (h().failing("setDacs") || count != 25 || chip != 0) return -1;
    // A write refused here or above leaves dacs unchanged and adds nothing to dacWrites.
    if (h().failDacsIf && h().failDacsIf(values)) return -1;
    // 25 values of 16 bits, 50 bytes.
    std::memcpy(h().dacs.data(), values, 50);
    h().dacWrites.push_back(h().dacs);
    return 0;
}

std::int32_t getDacs(std::int32_t, std::uint16_t* values, std::int32_t count, std::int32_t chip) {
    if (h().failing("getDacs") || count != 25 || chip != 0) return -1;
    std::memcpy(values, h().dacs.data(), 50);
    return 0;
}

// Sensed levels: DACs 19 and 21 read code x 0.004 V; DAC 22 reads its analog setting.
std::int32_t senseDac(std::int32_t, double* level, std::int32_t count, std::int32_t dac, std::int32_t chip,
                      std::int32_t samples) {
    // The result is ignored: this call is recorded and counted but never fails, and the same holds
    // for setDacAnalog.
    h().failing("senseDac");
    if (count != 1 || chip != 0 || samples != 1) return -1;
    *level = dac == 22 ? h().analog[22] : h().dacs.at(static_cast<std::size_t>(dac)) * 0.004;
    return 0;
}

std::int32_t setDacAnalog(std::int32_t, std::int32_t dac, double level) {
    h().failing("setDacAnalog");
    h().analog[dac] = level;
    h().analogWrites.push_back(level);
    return 0;
}

std::int32_t setPixelConfig(std::int32_t, void* config, std::int32_t size, std::int32_t chip) {
    if (h().failing("setPixelConfig") || size != 131072 || chip != 0) return -1;
    std::memcpy(h().config.data(), config, 131072);
    ++h().pixelConfigUploads;
    return 0;
}

std::int32_t getPixelConfig(std::int32_t, void* config, std::int32_t size, std::int32_t chip) {
    if (h().failing("getPixelConfig") || size != 131072 || chip != 0) return -1;
    std::memcpy(config, h().config.data(), 131072);
    return 0;
}

std::int32_t savePixelConfig(std::int32_t, const char* path, std::int32_t) {
    if (h().failing("savePixelConfig")) return -1;
    h().savedPaths.push_back(path);
    h().savedConfigs[path] = h().config;
    return 0;
}

void acquire(bool pulses) {
    FakeHost& f = h();
    // Thresholds are swept on DAC 1 when the last readout settings selected threshold 1, otherwise
    // on DAC 0.
    const std::int32_t thr = f.dacs[f.thresholdSelect() == 1 ? 1 : 0];
    f.acquiredAt.push_back(thr);
    for (int i = 0; i < 65536; ++i) f.frame[static_cast<std::size_t>(i)] = f.countFor(i, thr, pulses);
}

std::int32_t performAcquisition(std::int32_t, std::int32_t frames, double, std::int32_t, std::int32_t) {
    if (h().failing("performAcquisition") || frames != 1) return -1;
    acquire(false);
    return 0;
}

std::int32_t performTestPulseAcquisition(std::int32_t, std::int32_t frames, const double* heights, double, std::int32_t,
                                         std::int32_t, std::int32_t) {
    if (h().failing("performTestPulseAcquisition") || frames != 1 || heights == nullptr) return -1;
    acquire(true);
    return 0;
}

std::int32_t performDigitalTest(std::int32_t, std::int32_t*, std::int32_t* frameId, std::int32_t, double) {
    if (h().failing("performDigitalTest")) return -1;
    *frameId = 77;
    return 0;
}

std::int32_t getFrame(std::int32_t, std::uint32_t* counts, std::int32_t count, std::int32_t) {
    if (h().failing("getFrame") || count != 65536) return -1;
    std::memcpy(counts, h().frame.data(), 262144);
    return 0;
}

std::int32_t getDeviceInfo(std::int32_t, host::DeviceInfo* info) {
    if (h().failing("getDeviceInfo") || h().deviceInfoFails) return -1;
    std::memset(info, 0, sizeof *info);
    std::strncpy(info->chipId, h().deviceName.c_str(), sizeof info->chipId - 1);
    return 0;
}

template <class Fn>
host::Word word(Fn fn) {
    // Converts a function pointer to the table's word type so that it fits in the words array.
    return reinterpret_cast<host::Word>(fn);
}

}  // namespace

FakeHost::FakeHost() {
    if (g_host != nullptr) throw std::logic_error("one FakeHost at a time");
    g_host = this;
    // Even bytes hold the flags (0x01 count enable, 0x02 pulses off, 0xF8 the trim field 31 in
    // bits 3 to 7); odd bytes stay zero.
    for (std::size_t i = 0; i < 65536; ++i) config[2 * i] = 0x01 | 0x02 | 0xF8;  // counting, no pulses, trim 31
    auto& w = table_.words;
    w[host::kVersion] = 200;
    w[host::kLogMessage] = word(&logMessage);
    w[host::kReadFrameData] = word(&readFrameData);
    w[host::kGetHwItemCount] = word(&getHwItemCount);
    w[host::kGetHwItemInfo] = word(&getHwItemInfo);
    w[host::kSetHwItem] = word(&setHwItem);
    w[host::kSetReadoutSettings] = word(&setReadoutSettings);
    w[host::kSetDacs] = word(&setDacs);
    w[host::kGetDacs] = word(&getDacs);
    w[host::kSenseDac] = word(&senseDac);
    w[host::kSetDacAnalog] = word(&setDacAnalog);
    w[host::kSetPixelConfig] = word(&setPixelConfig);
    w[host::kGetPixelConfig] = word(&getPixelConfig);
    w[host::kSavePixelConfig] = word(&savePixelConfig);
    w[host::kPerformAcquisition] = word(&performAcquisition);
    w[host::kPerformTestPulseAcquisition] = word(&performTestPulseAcquisition);
    w[host::kPerformDigitalTest] = word(&performDigitalTest);
    w[host::kGetFrame] = word(&getFrame);
    w[host::kGetDeviceInfo] = word(&getDeviceInfo);
}

FakeHost::~FakeHost() {
    g_host = nullptr;
}

void FakeHost::failAt(const std::string& operation, int n, bool always) {
    // n counts from the calls already made: after 3 calls, failAt(op, 1) gives from = 4, the very
    // next call.
    failures_[operation] = Failure{count(operation) + n, always};
}

int FakeHost::count(const std::string& operation) const {
    auto it = counts_.find(operation);
    return it == counts_.end() ? 0 : it->second;
}

bool FakeHost::failing(const char* op) {
    calls.emplace_back(op);
    const int n = ++counts_[op];
    auto it = failures_.find(op);
    if (it == failures_.end()) return false;
    // With always, every call from `from` on fails; otherwise only call number `from` fails, and
    // later calls succeed again.
    return it->second.always ? n >= it->second.from : n == it->second.from;
}

std::int32_t FakeHost::thresholdSelect() const {
    // Threshold 0 until any readout settings have been sent.
    return readoutSettings.empty() ? 0 : readoutSettings.back().thresholdSelect;
}

std::uint32_t FakeHost::countFor(int pixel, int threshold, bool pulses) const {
    const std::uint8_t flags = config[2 * static_cast<std::size_t>(pixel)];
    if ((flags & 0x01) == 0) return 0;
    if (pulses && (flags & 0x02)) return 0;
    std::int32_t e = edge[static_cast<std::size_t>(pixel)];
    if (edgeOf) {
        const int select = thresholdSelect();
        // The trim field of threshold 1 is the low 5 bits of the odd byte; for threshold 0 it is
        // the top 5 bits of the flag byte.
        const unsigned field = select == 1 ? config[2 * static_cast<std::size_t>(pixel) + 1] & 0x1Fu : flags >> 3;
        e = edgeOf(pixel, field, dacs);
    }
    // A pixel counts at and below its edge; thresholds come from unsigned DAC codes, so an edge of
    // -1 never responds.
    if (threshold > e) return 0;
    return pulses ? pulseHits : hits;
}

}  // namespace trimlib::test
