// The simulated acquisition host: fills the host function table, keeps simulated detectors, loads plug-ins the
// way the real host does (loading the library, InitDtxPlugin, "Start"/"Exit") and delivers events on a thread of its
// own.
//
// The table words are plain C function pointers, so they reach the one active SimHost of the process (set while
// a SimHost lives; a second one at the same time is refused).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/HostApi.h"
#include "host/HostView.h"
#include "platform/SharedLibrary.h"
#include "sim/AcquisitionEngine.h"
#include "sim/DeviceModule.h"
#include "sim/EventDispatcher.h"
#include "sim/FailureInjector.h"
#include "sim/FilterBank.h"
#include "sim/FunctionCatalogue.h"
#include "sim/Journal.h"
#include "sim/SimDevice.h"

namespace sim {

struct SimHostOptions {
    std::filesystem::path configDirectory = "./.corvane/";
    std::int32_t interfaceVersion = host::kInterfaceVersion;  // word 0 of the table
    std::vector<DeviceSpec> devices = defaultDeviceSpecs(2);
    bool echoLog = true;  // logMessage also prints "source: message" to standard error
};

/// Options of a host with count default detectors whose matrices derive from seed, quiet (no log echo).
SimHostOptions detectorHostOptions(int count, std::uint64_t seed);

/// A handler a plug-in registered through registerEventHandler.
struct RegisteredHandler {
    std::string module;
    std::string event;
    host::EventHandler handler = nullptr;
    void* userData = nullptr;
};

class SimHost {
public:
    explicit SimHost(SimHostOptions options = {});
    ~SimHost();  // shutdown(), then the table words lead nowhere

    SimHost(const SimHost&) = delete;
    SimHost& operator=(const SimHost&) = delete;

    /// The host that the table words currently reach, or null.
    static SimHost* active();

    host::HostTable* table() { return &table_; }
    host::HostView view() const { return host::HostView(&table_); }

    // ---- plug-ins and life cycle --------------------------------------------------------------------------

    /// dlopen + InitDtxPlugin(table). 0 on success; -1 with a reason in *error otherwise. A plug-in whose entry
    /// fails is unloaded again, together with any handler it registered.
    int loadPlugin(const std::string& path, std::string* error = nullptr);
    std::size_t pluginCount() const;

    /// Queues "dtxmgr"/"Start" (once) and waits until it has been delivered.
    void start();
    bool started() const;

    /// Stops acquisitions (their "AcqCompleted" still reaches the plug-ins), fires "dtxmgr"/"Exit" (when started) and
    /// waits for it, ends the event thread and dlcloses the plug-ins in reverse load order. Idempotent.
    void shutdown();

    // ---- events -------------------------------------------------------------------------------------------

    /// Queues an event for the event thread; -1 after shutdown.
    int fireEvent(const std::string& module, const std::string& event, std::int32_t argument);
    /// Returns when no event is queued or being delivered.
    void waitIdle();
    std::vector<RegisteredHandler> handlers() const;

    // ---- journal ------------------------------------------------------------------------------------------

    std::vector<JournalEntry> journal() const { return journal_.entries(); }
    Journal& journalLog() { return journal_; }
    void clearJournal() { journal_.clear(); }

    // ---- devices ------------------------------------------------------------------------------------------

    /// Devices visible to getFirstDevice/getNextDevice.
    int deviceCount() const;
    /// Adds a device that the next findNewDevices announces; returns its id.
    int plugDevice(DeviceSpec setup);
    int plugDevice();
    /// Removes an announced device: its acquisition is stopped, "DtxDevChanged" with its id reaches the plug-ins,
    /// and from then on every operation on it fails and the device enumeration skips it. 0; -1 for a device that
    /// is not there.
    int unplugDevice(int device);
    /// Plugs a removed device back under the same id, with the state it had (DACs, pixel configuration, module
    /// settings), announced by "DtxDevChanged" with its id. 0; -1 for a device that was not removed.
    int replugDevice(int device);
    int setDeviceLabel(int device, const std::string& label);
    /// The text (and value) getInfoMessage hands out for that device number (-1: no device concerned).
    int setInfoMessage(int device, const std::string& text, std::int32_t value = 0);
    /// Marks a device busy or free; with a positive releaseAfter a busy device frees itself after that time.
    int setBusy(int device, bool busy, std::chrono::milliseconds releaseAfter = std::chrono::milliseconds(0));
    bool isBusy(int device) const;

    /// Runs body on a device the host reports (announced), under the host's lock; -1 for an unknown device.
    std::int32_t withDevice(std::int32_t device, const std::function<std::int32_t(SimDevice&)>& body);
    /// Makes getDacsAnalog and senseDac report level for entry index (chip x dacsPerChip + dac) of a device, e.g.
    /// exactly -1.0; std::nullopt returns the entry to the modelled level.
    int setDacAnalogOverride(int device, int index, std::optional<double> level);

    // ---- detector ground truth (tests) ---------------------------------------------------------------------

    /// A snapshot of the device's matrix truth under the pixel configuration, chip 0's DACs and the readout
    /// selection it holds now; std::nullopt for an unknown device.
    std::optional<detector::DetectorTruth> truth(int device) const;

    // ---- detector presets and knobs (sim/detector/README.md) ----------------------------------------------

    /// Draws the device's matrix again from a preset ("default", "wide", "noisy", "damaged"), keeping its seed, pixel
    /// configuration and DACs. 0; -1 with the reason in *error for an unknown device or preset.
    int setDetectorPreset(int device, const std::string& preset, std::string* error = nullptr);
    /// Sets one knob of the device's model settings from its text (e.g. "hotFraction", "0.001") and draws the
    /// matrix again. 0; -1 with the reason in *error for an unknown device or knob or a bad value.
    int setDetectorKnob(int device, const std::string& knob, const std::string& value, std::string* error = nullptr);
    /// The device's model settings now; std::nullopt for an unknown device.
    std::optional<detector::ModelSettings> detectorSettings(int device) const;

    // ---- what shines on a device in the device module's acquisitions (sim/detector/README.md) ------------

    /// Sets the device's illumination from the console's words: "off", "spot <x> <y> <sigma> <rate> [energy]" or
    /// "flat <rate> [energy]". 0; -1 with the reason in *error for an unknown device or bad words.
    int setBeam(int device, const std::vector<std::string>& words, std::string* error = nullptr);
    int setIllumination(int device, const detector::Illumination& light);
    /// The device's illumination now; std::nullopt for an unknown device.
    std::optional<detector::Illumination> illumination(int device) const;

    FilterBank& filters() { return filters_; }
    DeviceModule& deviceModule() { return *module_; }

    // ---- acquisitions (the device module's "StartAcq", "AbortAcq", "GetAcqProgress") ---------------------

    std::int32_t startAcquisition(std::int32_t device);
    std::int32_t abortAcquisition(std::int32_t device);
    std::int32_t acquisitionProgress(std::int32_t device, host::AcqProgress& progress);
    bool acquiring(std::int32_t device) const { return acquisitions_->running(device); }
    /// Waits until the device's acquisition has ended and "AcqCompleted" is queued (waitIdle then delivers it).
    bool waitAcquisitionEnd(std::int32_t device, std::chrono::milliseconds timeout) {
        return acquisitions_->waitFinished(device, timeout);
    }

    // ---- failure injection --------------------------------------------------------------------------------

    void setFailure(const std::string& operation, FailureMode mode) { failures_.set(operation, mode); }
    /// The n-th call of `operation` from now on fails, once (n >= 1; n = 1 is the same as FailureMode::Next).
    void failNth(const std::string& operation, unsigned n) { failures_.failNth(operation, n); }
    /// Drops every failure mode and pending n-th call failure.
    void clearFailures() { failures_.clear(); }
    /// Calls of each host operation and device-module function since construction or resetCallCounts(), those
    /// made to fail included.
    std::map<std::string, unsigned, std::less<>> callCounts() const { return failures_.counts(); }
    void resetCallCounts() { failures_.resetCounts(); }
    /// Host API operation names and device-module function names that setFailure understands.
    bool isKnownOperation(const std::string& name) const;

    std::filesystem::path configDirectory() const { return configDirectory_; }

    // ---- host operations (what the table words call) ------------------------------------------------------

    std::int32_t getConfigDirectory(char* buffer, std::int32_t size);
    std::int32_t logMessage(const char* source, const char* message, std::int32_t flags);
    std::int32_t getFirstFunction(std::intptr_t* iterator, host::FunctionInfo* info);
    std::int32_t getNextFunction(std::intptr_t* iterator, host::FunctionInfo* info);
    std::int32_t callFunction(const char* module, const char* function, void* inputs, void* outputs);
    std::int32_t registerEventHandler(const char* module, const char* event, host::EventHandler handler,
                                      void* userData);
    std::int32_t getFirstFilterChain(std::int32_t* index, host::FilterChainInfo* info);
    std::int32_t getNextFilterChain(std::int32_t* index, host::FilterChainInfo* info);
    std::int32_t getChainFilters(std::int32_t chain, host::FilterListInfo* info);
    std::int32_t setFilterParam(std::int32_t filter, std::int32_t param, const void* data, std::int32_t size);
    std::int32_t getFilterParam(std::int32_t filter, std::int32_t param, host::FilterParamInfo* info,
                                std::int32_t* size);
    std::int32_t getHwItemCount(std::int32_t device, std::int32_t* count);
    std::int32_t getHwItemInfo(std::int32_t device, std::int32_t index, host::HwItemInfo* info, std::int32_t* size);
    std::int32_t setHwItem(std::int32_t device, std::int32_t index, const void* data, std::int32_t size);
    std::int32_t refreshDacs(std::int32_t device);
    std::int32_t setDefaultDacs(std::int32_t device);
    std::int32_t setDacs(std::int32_t device, const std::uint16_t* values, std::int32_t count, std::int32_t chip);
    std::int32_t getDacs(std::int32_t device, std::uint16_t* values, std::int32_t count, std::int32_t chip);
    std::int32_t senseDac(std::int32_t device, double* level, std::int32_t count, std::int32_t dac, std::int32_t chip,
                          std::int32_t samples);
    std::int32_t getDacsAnalog(std::int32_t device, double* levels, std::int32_t count, std::int32_t chip);
    std::int32_t getDacInfo(std::int32_t device, const char* const** names, const std::int32_t** bits,
                            std::int32_t* dacsPerChip);
    std::int32_t setDacAnalog(std::int32_t device, std::int32_t dac, double level);
    std::int32_t getFirstDevice(std::int32_t* device, std::int32_t reserved);
    std::int32_t getNextDevice(std::int32_t* device);
    std::int32_t findNewDevices();
    std::int32_t getDeviceLabel(std::int32_t device, char* label);
    std::int32_t waitDeviceReady(std::int32_t device, std::int32_t* ready, std::int32_t timeoutMs);
    std::int32_t reconnectDevice(std::int32_t device);
    std::int32_t getDeviceInfo(std::int32_t device, host::DeviceInfo* info);
    std::int32_t getDeviceChipCount(std::int32_t device, std::int32_t* count, std::int32_t* second);
    std::int32_t getInfoMessage(std::int32_t deviceNumber, std::int32_t* value, const char** text);
    std::int32_t readFrameData(std::int32_t frameId, void* buffer, std::int32_t* byteSize, std::int32_t dataType);
    std::int32_t setReadoutSettings(std::int32_t device, const void* settings, std::int32_t size);
    std::int32_t setPixelConfig(std::int32_t device, const void* config, std::int32_t size, std::int32_t chip);
    std::int32_t getPixelConfig(std::int32_t device, void* config, std::int32_t size, std::int32_t chip);
    std::int32_t resetPixelConfig(std::int32_t device, std::int32_t chip);
    std::int32_t savePixelConfig(std::int32_t device, const char* path, std::int32_t flag);
    std::int32_t performAcquisition(std::int32_t device, std::int32_t frames, double seconds);
    std::int32_t performTestPulseAcquisition(std::int32_t device, std::int32_t frames, const double* heights,
                                             double period, std::int32_t pulses);
    std::int32_t performDigitalTest(std::int32_t device, std::int32_t* ignored, std::int32_t* frameId);
    std::int32_t getFrame(std::int32_t device, std::uint32_t* counts, std::int32_t count);

private:
    struct LoadedPlugin {
        std::string path;
        std::unique_ptr<platform::SharedLibrary> library;
    };
    struct InfoMessage {
        std::deque<std::string> texts;  // earlier texts stay alive for callers still holding a pointer
        std::int32_t value = 0;
    };

    void fillTable();
    void deliver(const HostEvent& event);
    /// A line of the host's log: echoed to standard error when asked for, and journalled.
    void writeLog(std::string line);
    /// Counts a call of the operation (a host operation's row name or a device-module function) and tells whether
    /// it is to fail; a failure is journalled.
    bool failing(const char* operation);
    /// Connects the acquisition engine to the devices' detector models, the failure injection and the log.
    void addFrameHooks(AcquisitionEngine::Hooks& hooks);
    /// Ends one frame of a device-module acquisition in the device's model, under its illumination; false for an
    /// unknown device.
    bool endRunFrame(std::int32_t device, std::int32_t acqType, double seconds);
    /// The device's last frame, counted outside the host's lock when no one has taken it yet; empty for an unknown
    /// device or one without a frame.
    std::vector<std::uint32_t> lastFrame(std::int32_t device);
    bool failing(host::Op operation);
    /// A "call" journal entry: the operation's row name, then the detail.
    void journalCall(host::Op operation, const std::string& detail);
    /// Applies change to a copy of the device's model settings and, when it reports no error, redraws the matrix.
    int changeDetector(int device, const std::string& what, std::string* error,
                       const std::function<std::string(detector::ModelSettings&)>& change);
    SimDevice* findDevice(std::int32_t id);  // announced devices only; mutex_ held
    const SimDevice* findDevice(std::int32_t id) const;

    SimHostOptions options_;
    std::filesystem::path configDirectory_;
    host::HostTable table_{};
    Journal journal_;
    FailureInjector failures_;

    mutable std::mutex mutex_;
    std::condition_variable deviceChanged_;  // busy flags
    std::vector<std::unique_ptr<SimDevice>> devices_;
    std::vector<RegisteredHandler> handlers_;
    std::map<std::int32_t, InfoMessage> infoMessages_;
    // Result frames that readFrameData hands out by id (the latest few, host-wide).
    std::map<std::int32_t, std::vector<std::uint32_t>> resultFrames_;
    std::int32_t nextFrameId_ = 1;

    mutable std::mutex lifecycleMutex_;  // loading, start and shutdown
    std::vector<LoadedPlugin> plugins_;
    bool started_ = false;
    bool shutDown_ = false;

    std::atomic<bool> acceptingEvents_{true};
    FunctionCatalogue catalogue_;  // filled in the constructor, read-only afterwards
    FilterBank filters_;
    std::unique_ptr<DeviceModule> module_;

    std::unique_ptr<EventDispatcher> events_;
    std::unique_ptr<AcquisitionEngine> acquisitions_;  // declared last: its threads use everything above
};

}  // namespace sim
