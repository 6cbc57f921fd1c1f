#include "sim/SimHost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace sim {

namespace {

std::atomic<SimHost*> g_active{nullptr};

// Every word runs through here: no exception may cross into a plug-in, and a word called after the host has
// gone answers failure.
template <class F>
std::int32_t guarded(F&& body) {
    SimHost* host = SimHost::active();
    if (!host) return -1;
    try {
        return body(*host);
    } catch (...) {
        return -1;
    }
}

const char* orEmpty(const char* text) {
    return text ? text : "";
}

// ---- table words ------------------------------------------------------------------------------------------

std::int32_t HOST_CALL wGetConfigDirectory(char* buffer, std::int32_t size) {
    return guarded([&](SimHost& h) { return h.getConfigDirectory(buffer, size); });
}
std::int32_t HOST_CALL wLogMessage(const char* source, const char* message, std::int32_t flags) {
    return guarded([&](SimHost& h) { return h.logMessage(source, message, flags); });
}
std::int32_t HOST_CALL wGetFirstFunction(std::intptr_t* iterator, host::FunctionInfo* info) {
    return guarded([&](SimHost& h) { return h.getFirstFunction(iterator, info); });
}
std::int32_t HOST_CALL wGetNextFunction(std::intptr_t* iterator, host::FunctionInfo* info) {
    return guarded([&](SimHost& h) { return h.getNextFunction(iterator, info); });
}
std::int32_t HOST_CALL wCallFunction(const char* module, const char* function, void* inputs, void* outputs) {
    return guarded([&](SimHost& h) { return h.callFunction(module, function, inputs, outputs); });
}
std::int32_t HOST_CALL wRegisterEventHandler(const char* module, const char* event, host::EventHandler handler,
                                             void* userData) {
    return guarded([&](SimHost& h) { return h.registerEventHandler(module, event, handler, userData); });
}
std::int32_t HOST_CALL wGetFirstDevice(std::int32_t* device, std::int32_t reserved) {
    return guarded([&](SimHost& h) { return h.getFirstDevice(device, reserved); });
}
std::int32_t HOST_CALL wGetNextDevice(std::int32_t* device) {
    return guarded([&](SimHost& h) { return h.getNextDevice(device); });
}
std::int32_t HOST_CALL wFindNewDevices() {
    return guarded([&](SimHost& h) { return h.findNewDevices(); });
}
std::int32_t HOST_CALL wGetDeviceLabel(std::int32_t device, char* label) {
    return guarded([&](SimHost& h) { return h.getDeviceLabel(device, label); });
}
std::int32_t HOST_CALL wWaitDeviceReady(std::int32_t device, std::int32_t* ready, std::int32_t timeoutMs) {
    return guarded([&](SimHost& h) { return h.waitDeviceReady(device, ready, timeoutMs); });
}
std::int32_t HOST_CALL wReconnectDevice(std::int32_t device) {
    return guarded([&](SimHost& h) { return h.reconnectDevice(device); });
}
std::int32_t HOST_CALL wGetDeviceInfo(std::int32_t device, host::DeviceInfo* info) {
    return guarded([&](SimHost& h) { return h.getDeviceInfo(device, info); });
}
std::int32_t HOST_CALL wGetDeviceChipCount(std::int32_t device, std::int32_t* count, std::int32_t* second, std::int32_t,
                                           std::int32_t) {
    return guarded([&](SimHost& h) { return h.getDeviceChipCount(device, count, second); });
}
std::int32_t HOST_CALL wGetInfoMessage(std::int32_t deviceNumber, std::int32_t* value, const char** text) {
    return guarded([&](SimHost& h) { return h.getInfoMessage(deviceNumber, value, text); });
}

std::int32_t HOST_CALL wGetFirstFilterChain(std::int32_t* index, host::FilterChainInfo* info) {
    return guarded([&](SimHost& h) { return h.getFirstFilterChain(index, info); });
}
std::int32_t HOST_CALL wGetNextFilterChain(std::int32_t* index, host::FilterChainInfo* info) {
    return guarded([&](SimHost& h) { return h.getNextFilterChain(index, info); });
}
std::int32_t HOST_CALL wGetChainFilters(std::int32_t chain, host::FilterListInfo* info) {
    return guarded([&](SimHost& h) { return h.getChainFilters(chain, info); });
}
std::int32_t HOST_CALL wSetFilterParam(std::int32_t filter, std::int32_t param, const void* data, std::int32_t size) {
    return guarded([&](SimHost& h) { return h.setFilterParam(filter, param, data, size); });
}
std::int32_t HOST_CALL wGetFilterParam(std::int32_t filter, std::int32_t param, host::FilterParamInfo* info,
                                       std::int32_t* size) {
    return guarded([&](SimHost& h) { return h.getFilterParam(filter, param, info, size); });
}
std::int32_t HOST_CALL wGetHwItemCount(std::int32_t device, std::int32_t* count) {
    return guarded([&](SimHost& h) { return h.getHwItemCount(device, count); });
}
std::int32_t HOST_CALL wGetHwItemInfo(std::int32_t device, std::int32_t index, host::HwItemInfo* info,
                                      std::int32_t* size) {
    return guarded([&](SimHost& h) { return h.getHwItemInfo(device, index, info, size); });
}
std::int32_t HOST_CALL wSetHwItem(std::int32_t device, std::int32_t index, const void* data, std::int32_t size) {
    return guarded([&](SimHost& h) { return h.setHwItem(device, index, data, size); });
}
std::int32_t HOST_CALL wRefreshDacs(std::int32_t device) {
    return guarded([&](SimHost& h) { return h.refreshDacs(device); });
}
std::int32_t HOST_CALL wSetDefaultDacs(std::int32_t device) {
    return guarded([&](SimHost& h) { return h.setDefaultDacs(device); });
}
std::int32_t HOST_CALL wSetDacs(std::int32_t device, std::uint16_t* values, std::int32_t count, std::int32_t chip) {
    return guarded([&](SimHost& h) { return h.setDacs(device, values, count, chip); });
}
std::int32_t HOST_CALL wGetDacs(std::int32_t device, std::uint16_t* values, std::int32_t count, std::int32_t chip) {
    return guarded([&](SimHost& h) { return h.getDacs(device, values, count, chip); });
}
std::int32_t HOST_CALL wSenseDac(std::int32_t device, double* level, std::int32_t count, std::int32_t dac,
                                 std::int32_t chip, std::int32_t samples) {
    return guarded([&](SimHost& h) { return h.senseDac(device, level, count, dac, chip, samples); });
}
std::int32_t HOST_CALL wGetDacsAnalog(std::int32_t device, double* levels, std::int32_t count, std::int32_t chip) {
    return guarded([&](SimHost& h) { return h.getDacsAnalog(device, levels, count, chip); });
}
std::int32_t HOST_CALL wGetDacInfo(std::int32_t device, const char* const** names, const std::int32_t** bits,
                                   std::int32_t* dacsPerChip) {
    return guarded([&](SimHost& h) { return h.getDacInfo(device, names, bits, dacsPerChip); });
}
std::int32_t HOST_CALL wSetDacAnalog(std::int32_t device, std::int32_t dac, double level) {
    return guarded([&](SimHost& h) { return h.setDacAnalog(device, dac, level); });
}

std::int32_t HOST_CALL wReadFrameData(std::int32_t frameId, void* buffer, std::int32_t* byteSize,
                                      std::int32_t dataType) {
    return guarded([&](SimHost& h) { return h.readFrameData(frameId, buffer, byteSize, dataType); });
}
std::int32_t HOST_CALL wSetReadoutSettings(std::int32_t device, const void* settings, std::int32_t size) {
    return guarded([&](SimHost& h) { return h.setReadoutSettings(device, settings, size); });
}
std::int32_t HOST_CALL wSetPixelConfig(std::int32_t device, void* config, std::int32_t size, std::int32_t chip) {
    return guarded([&](SimHost& h) { return h.setPixelConfig(device, config, size, chip); });
}
std::int32_t HOST_CALL wGetPixelConfig(std::int32_t device, void* config, std::int32_t size, std::int32_t chip) {
    return guarded([&](SimHost& h) { return h.getPixelConfig(device, config, size, chip); });
}
std::int32_t HOST_CALL wResetPixelConfig(std::int32_t device, std::int32_t chip) {
    return guarded([&](SimHost& h) { return h.resetPixelConfig(device, chip); });
}
std::int32_t HOST_CALL wSavePixelConfig(std::int32_t device, const char* path, std::int32_t flag) {
    return guarded([&](SimHost& h) { return h.savePixelConfig(device, path, flag); });
}
std::int32_t HOST_CALL wPerformAcquisition(std::int32_t device, std::int32_t frames, double seconds, std::int32_t,
                                           std::int32_t) {
    return guarded([&](SimHost& h) { return h.performAcquisition(device, frames, seconds); });
}
std::int32_t HOST_CALL wPerformTestPulseAcquisition(std::int32_t device, std::int32_t frames, const double* heights,
                                                    double period, std::int32_t pulses, std::int32_t, std::int32_t) {
    return guarded([&](SimHost& h) { return h.performTestPulseAcquisition(device, frames, heights, period, pulses); });
}
std::int32_t HOST_CALL wPerformDigitalTest(std::int32_t device, std::int32_t* ignored, std::int32_t* frameId,
                                           std::int32_t, double) {
    return guarded([&](SimHost& h) { return h.performDigitalTest(device, ignored, frameId); });
}
std::int32_t HOST_CALL wGetFrame(std::int32_t device, std::uint32_t* counts, std::int32_t count, std::int32_t) {
    return guarded([&](SimHost& h) { return h.getFrame(device, counts, count); });
}

template <class Fn>
host::Word word(Fn fn) {
#if defined(_WIN32) && !defined(_WIN64)
    // A plug-in calls every word of the table with the host's convention.
    static_assert(host::convention::kIsCdecl<Fn>, "a host operation must be HOST_CALL");
#endif
    return reinterpret_cast<host::Word>(fn);
}

// Host API operation names (as HostView names them) that failure injection accepts.
const char* const kHostOperations[] = {
    "getConfigDirectory",
    "logMessage",
    "getFirstFunction",
    "getNextFunction",
    "callFunction",
    "registerEventHandler",
    "getFirstFilterChain",
    "getNextFilterChain",
    "getChainFilters",
    "setFilterParam",
    "getFilterParam",
    "readFrameData",
    "getFirstDevice",
    "getNextDevice",
    "findNewDevices",
    "getHwItemCount",
    "getHwItemInfo",
    "setHwItem",
    "getDeviceLabel",
    "waitDeviceReady",
    "refreshDacs",
    "reconnectDevice",
    "setReadoutSettings",
    "setDefaultDacs",
    "setDacs",
    "getDacs",
    "senseDac",
    "getDacsAnalog",
    "getDacInfo",
    "setDacAnalog",
    "setPixelConfig",
    "getPixelConfig",
    "resetPixelConfig",
    "savePixelConfig",
    "performAcquisition",
    "performTestPulseAcquisition",
    "performDigitalTest",
    "getFrame",
    "getDeviceInfo",
    "getDeviceChipCount",
    "getInfoMessage",
};

std::filesystem::path withSeparator(const std::filesystem::path& dir) {
    std::string text = std::filesystem::absolute(dir).lexically_normal().string();
    if (text.empty() || text.back() != '/') text += '/';
    return text;
}

}  // namespace

// ---- construction and life cycle --------------------------------------------------------------------------

SimHostOptions detectorHostOptions(int count, std::uint64_t seed) {
    SimHostOptions options;
    options.devices = defaultDeviceSpecs(count, seed);
    options.echoLog = false;
    return options;
}

SimHost::SimHost(SimHostOptions options)
    : options_(std::move(options)), configDirectory_(withSeparator(options_.configDirectory)) {
    SimHost* expected = nullptr;
    if (!g_active.compare_exchange_strong(expected, this))
        throw std::logic_error("another SimHost is active in this process");
    for (std::size_t i = 0; i < options_.devices.size(); ++i)
        devices_.push_back(std::make_unique<SimDevice>(static_cast<std::int32_t>(i), options_.devices[i]));
    module_ = std::make_unique<DeviceModule>(*this);
    module_->install(catalogue_);
    fillTable();
    events_ = std::make_unique<EventDispatcher>([this](const HostEvent& e) { deliver(e); });
    AcquisitionEngine::Hooks hooks;
    hooks.fireEvent = [this](const char* event, std::int32_t device) {
        if (acceptingEvents_) events_->post({"dtxctrl", event, device});
    };
    hooks.setAcquiring = [this](std::int32_t device, bool on) {
        {
            std::lock_guard lock(mutex_);
            if (device >= 0 && static_cast<std::size_t>(device) < devices_.size())
                devices_[static_cast<std::size_t>(device)]->acquiring = on;
        }
        deviceChanged_.notify_all();
    };
    hooks.journal = [this](std::string kind, std::string text) { journal_.add(std::move(kind), std::move(text)); };
    acquisitions_ = std::make_unique<AcquisitionEngine>(std::move(hooks));
}

SimHost::~SimHost() {
    shutdown();
    // From here on a late call through the table (e.g. from a thread a plug-in left behind) answers -1.
    SimHost* self = this;
    g_active.compare_exchange_strong(self, nullptr);
    acquisitions_.reset();
    events_.reset();
}

SimHost* SimHost::active() {
    return g_active.load(std::memory_order_acquire);
}

void SimHost::fillTable() {
    auto& w = table_.words;
    w[host::kVersion] = static_cast<host::Word>(static_cast<std::intptr_t>(options_.interfaceVersion));
    w[host::kGetConfigDirectory] = word(&wGetConfigDirectory);
    w[host::kLogMessage] = word(&wLogMessage);
    w[host::kGetFirstFunction] = word(&wGetFirstFunction);
    w[host::kGetNextFunction] = word(&wGetNextFunction);
    w[host::kCallFunction] = word(&wCallFunction);
    w[host::kRegisterEventHandler] = word(&wRegisterEventHandler);
    w[host::kGetFirstFilterChain] = word(&wGetFirstFilterChain);
    w[host::kGetNextFilterChain] = word(&wGetNextFilterChain);
    w[host::kGetChainFilters] = word(&wGetChainFilters);
    w[host::kSetFilterParam] = word(&wSetFilterParam);
    w[host::kGetFilterParam] = word(&wGetFilterParam);
    w[host::kReadFrameData] = word(&wReadFrameData);
    w[host::kGetFirstDevice] = word(&wGetFirstDevice);
    w[host::kGetNextDevice] = word(&wGetNextDevice);
    w[host::kFindNewDevices] = word(&wFindNewDevices);
    w[host::kGetHwItemCount] = word(&wGetHwItemCount);
    w[host::kGetHwItemInfo] = word(&wGetHwItemInfo);
    w[host::kSetHwItem] = word(&wSetHwItem);
    w[host::kGetDeviceLabel] = word(&wGetDeviceLabel);
    w[host::kWaitDeviceReady] = word(&wWaitDeviceReady);
    w[host::kRefreshDacs] = word(&wRefreshDacs);
    w[host::kReconnectDevice] = word(&wReconnectDevice);
    w[host::kSetReadoutSettings] = word(&wSetReadoutSettings);
    w[host::kSetDefaultDacs] = word(&wSetDefaultDacs);
    w[host::kSetDacs] = word(&wSetDacs);
    w[host::kGetDacs] = word(&wGetDacs);
    w[host::kSenseDac] = word(&wSenseDac);
    w[host::kGetDacsAnalog] = word(&wGetDacsAnalog);
    w[host::kGetDacInfo] = word(&wGetDacInfo);
    w[host::kSetDacAnalog] = word(&wSetDacAnalog);
    w[host::kSetPixelConfig] = word(&wSetPixelConfig);
    w[host::kGetPixelConfig] = word(&wGetPixelConfig);
    w[host::kResetPixelConfig] = word(&wResetPixelConfig);
    w[host::kSavePixelConfig] = word(&wSavePixelConfig);
    w[host::kPerformAcquisition] = word(&wPerformAcquisition);
    w[host::kPerformTestPulseAcquisition] = word(&wPerformTestPulseAcquisition);
    w[host::kPerformDigitalTest] = word(&wPerformDigitalTest);
    w[host::kGetFrame] = word(&wGetFrame);
    w[host::kGetDeviceInfo] = word(&wGetDeviceInfo);
    w[host::kGetDeviceChipCount] = word(&wGetDeviceChipCount);
    w[host::kGetInfoMessage] = word(&wGetInfoMessage);
}

int SimHost::loadPlugin(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) {
        journal_.add("plugin", "load failed " + path + ": " + why);
        if (error) *error = why;
        return -1;
    };
    std::lock_guard lifecycle(lifecycleMutex_);
    if (shutDown_) return fail("host is shut down");
    std::string why;
    std::unique_ptr<platform::SharedLibrary> library = platform::SharedLibrary::open(path, &why);
    if (!library) return fail(why);
    auto init = reinterpret_cast<host::InitDtxPluginFn>(library->symbol("InitDtxPlugin"));
    if (!init) return fail("no InitDtxPlugin export");
    journal_.add("plugin", "load " + path);
    const std::int32_t result = init(&table_);
    if (result != 0) {
        // Handlers that point into the library must not outlive it.
        {
            std::lock_guard lock(mutex_);
            std::erase_if(handlers_, [&](const RegisteredHandler& h) {
                return library->contains(reinterpret_cast<const void*>(h.handler));
            });
        }
        return fail("InitDtxPlugin returned " + std::to_string(result));
    }
    plugins_.push_back({path, std::move(library)});
    return 0;
}

std::size_t SimHost::pluginCount() const {
    std::lock_guard lifecycle(lifecycleMutex_);
    return plugins_.size();
}

void SimHost::start() {
    {
        std::lock_guard lifecycle(lifecycleMutex_);
        if (started_ || shutDown_) return;
        started_ = true;
    }
    events_->post({"dtxmgr", "Start", 0});
    events_->waitIdle();
}

bool SimHost::started() const {
    std::lock_guard lifecycle(lifecycleMutex_);
    return started_;
}

void SimHost::shutdown() {
    bool wasStarted = false;
    {
        std::lock_guard lifecycle(lifecycleMutex_);
        if (shutDown_) return;
        shutDown_ = true;
        wasStarted = started_;
    }
    acquisitions_->stopAll();
    acceptingEvents_ = false;
    if (wasStarted) {
        events_->post({"dtxmgr", "Exit", 0});
        events_->waitIdle();
    }
    events_->stop();
    std::lock_guard lifecycle(lifecycleMutex_);
    {
        std::lock_guard lock(mutex_);
        handlers_.clear();
    }
    for (auto it = plugins_.rbegin(); it != plugins_.rend(); ++it) {
        it->library.reset();
        journal_.add("plugin", "unload " + it->path);
    }
    plugins_.clear();
}

// ---- events -----------------------------------------------------------------------------------------------

int SimHost::fireEvent(const std::string& module, const std::string& event, std::int32_t argument) {
    if (!acceptingEvents_) return -1;
    return events_->post({module, event, argument}) ? 0 : -1;
}

void SimHost::waitIdle() {
    events_->waitIdle();
}

std::vector<RegisteredHandler> SimHost::handlers() const {
    std::lock_guard lock(mutex_);
    return handlers_;
}

void SimHost::deliver(const HostEvent& event) {
    std::vector<host::EventHandler> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& h : handlers_)
            if (h.module == event.module && h.event == event.event) targets.push_back(h.handler);
    }
    journal_.add("event", event.module + " " + event.event + " " + std::to_string(event.argument));
    for (auto handler : targets) handler(event.argument);
}

// ---- devices ----------------------------------------------------------------------------------------------

SimDevice* SimHost::findDevice(std::int32_t id) {
    if (id < 0 || static_cast<std::size_t>(id) >= devices_.size()) return nullptr;
    SimDevice* d = devices_[static_cast<std::size_t>(id)].get();
    return d->announced ? d : nullptr;
}

const SimDevice* SimHost::findDevice(std::int32_t id) const {
    return const_cast<SimHost*>(this)->findDevice(id);
}

int SimHost::deviceCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(devices_.begin(), devices_.end(), [](auto& d) { return d->announced; }));
}

int SimHost::plugDevice() {
    std::lock_guard lock(mutex_);
    const int id = static_cast<int>(devices_.size());
    auto device = std::make_unique<SimDevice>(id, defaultDeviceSpec(id));
    device->announced = false;
    devices_.push_back(std::move(device));
    journal_.add("device", "plug " + std::to_string(id));
    return id;
}

int SimHost::plugDevice(DeviceSpec setup) {
    std::lock_guard lock(mutex_);
    const int id = static_cast<int>(devices_.size());
    auto device = std::make_unique<SimDevice>(id, std::move(setup));
    device->announced = false;
    devices_.push_back(std::move(device));
    journal_.add("device", "plug " + std::to_string(id));
    return id;
}

int SimHost::setDeviceLabel(int device, const std::string& label) {
    std::lock_guard lock(mutex_);
    if (device < 0 || static_cast<std::size_t>(device) >= devices_.size()) return -1;
    devices_[static_cast<std::size_t>(device)]->setup.label = label;
    return 0;
}

int SimHost::setInfoMessage(int device, const std::string& text, std::int32_t value) {
    std::lock_guard lock(mutex_);
    if (device != -1 && (device < 0 || static_cast<std::size_t>(device) >= devices_.size())) return -1;
    auto& message = infoMessages_[device];
    message.texts.push_back(text);
    message.value = value;
    return 0;
}

int SimHost::setBusy(int device, bool busy, std::chrono::milliseconds releaseAfter) {
    {
        std::lock_guard lock(mutex_);
        if (device < 0 || static_cast<std::size_t>(device) >= devices_.size()) return -1;
        SimDevice& d = *devices_[static_cast<std::size_t>(device)];
        d.busy = busy;
        d.busyUntil.reset();
        if (busy && releaseAfter.count() > 0) d.busyUntil = std::chrono::steady_clock::now() + releaseAfter;
    }
    journal_.add("device", "busy " + std::to_string(device) + (busy ? " on" : " off"));
    deviceChanged_.notify_all();
    return 0;
}

bool SimHost::isBusy(int device) const {
    std::lock_guard lock(mutex_);
    if (device < 0 || static_cast<std::size_t>(device) >= devices_.size()) return false;
    return devices_[static_cast<std::size_t>(device)]->isBusy(std::chrono::steady_clock::now());
}

bool SimHost::isKnownOperation(const std::string& name) const {
    for (const char* op : kHostOperations)
        if (name == op) return true;
    return catalogue_.hasFunctionNamed(name);
}

bool SimHost::failing(const char* operation) {
    if (!failures_.shouldFail(operation)) return false;
    journal_.add("fail", operation);
    return true;
}

// ---- host operations --------------------------------------------------------------------------------------

std::int32_t SimHost::getConfigDirectory(char* buffer, std::int32_t size) {
    if (failing("getConfigDirectory")) return -1;
    const std::string text = configDirectory_.string();
    if (!buffer || size <= 0 || text.size() + 1 > static_cast<std::size_t>(size)) return -1;
    std::error_code ec;
    std::filesystem::create_directories(configDirectory_, ec);
    if (ec) {
        journal_.add("host", "cannot create " + text + ": " + ec.message());
        return -1;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
}

std::int32_t SimHost::logMessage(const char* source, const char* message, std::int32_t) {
    if (failing("logMessage")) return -1;
    std::string line = std::string(orEmpty(source)) + ": " + orEmpty(message);
    if (options_.echoLog) std::fprintf(stderr, "%s\n", line.c_str());
    journal_.add("log", std::move(line));
    return 0;
}

std::int32_t SimHost::getFirstFunction(std::intptr_t* iterator, host::FunctionInfo* info) {
    if (failing("getFirstFunction")) return -1;
    if (!iterator || !info) return -1;
    *iterator = 0;
    if (catalogue_.describe(0, info) != 0) return -1;
    *iterator = 1;
    return 0;
}

std::int32_t SimHost::getNextFunction(std::intptr_t* iterator, host::FunctionInfo* info) {
    if (failing("getNextFunction")) return -1;
    if (!iterator || !info || *iterator < 0) return -1;
    if (catalogue_.describe(static_cast<std::size_t>(*iterator), info) != 0) return -1;
    ++*iterator;
    return 0;
}

std::int32_t SimHost::callFunction(const char* module, const char* function, void* inputs, void* outputs) {
    const std::string m = orEmpty(module), f = orEmpty(function);
    // Both names count this call, whichever of them is made to fail.
    const bool hostFails = failing("callFunction");
    const FunctionSpec* setup = catalogue_.find(m, f);
    const bool functionFails = setup && failing(f.c_str());
    if (hostFails || functionFails) {
        journal_.add("call", m + " " + f + " -> injected failure");
        return -1;
    }
    if (!setup) {
        journal_.add("call", m + " " + f + " -> no such function");
        return -1;
    }
    std::string detail;
    const std::int32_t result = setup->body(inputs, outputs, detail);
    journal_.add("call", m + " " + f + (detail.empty() ? "" : " " + detail) + " -> " + std::to_string(result));
    return result;
}

std::int32_t SimHost::registerEventHandler(const char* module, const char* event, host::EventHandler handler,
                                           void* userData) {
    if (failing("registerEventHandler")) return -1;
    if (!module || !event || !handler) return -1;
    {
        std::lock_guard lock(mutex_);
        handlers_.push_back({module, event, handler, userData});
    }
    journal_.add("register", std::string(module) + " " + event);
    return 0;
}

std::int32_t SimHost::getFirstDevice(std::int32_t* device, std::int32_t) {
    if (failing("getFirstDevice")) return -1;
    if (!device) return -1;
    std::lock_guard lock(mutex_);
    for (const auto& d : devices_)
        if (d->announced) {
            *device = d->id;
            return 0;
        }
    return -1;
}

std::int32_t SimHost::getNextDevice(std::int32_t* device) {
    if (failing("getNextDevice")) return -1;
    if (!device) return -1;
    std::lock_guard lock(mutex_);
    for (const auto& d : devices_)
        if (d->announced && d->id > *device) {
            *device = d->id;
            return 0;
        }
    return -1;
}

std::int32_t SimHost::findNewDevices() {
    if (failing("findNewDevices")) return -1;
    std::vector<std::int32_t> fresh;
    {
        std::lock_guard lock(mutex_);
        for (auto& d : devices_)
            if (!d->announced) {
                d->announced = true;
                fresh.push_back(d->id);
            }
    }
    journal_.add("call", "findNewDevices " + std::to_string(fresh.size()));
    for (std::int32_t id : fresh)
        if (acceptingEvents_) events_->post({"dtxctrl", "DtxDevNew", id});
    return 0;
}

std::int32_t SimHost::getDeviceLabel(std::int32_t device, char* label) {
    if (failing("getDeviceLabel")) return -1;
    if (!label) return -1;
    std::lock_guard lock(mutex_);
    const SimDevice* d = findDevice(device);
    if (!d) return -1;
    std::memset(label, 0, host::kDeviceLabelSize);
    std::memcpy(label, d->setup.label.data(), std::min<std::size_t>(d->setup.label.size(), host::kDeviceLabelSize - 1));
    return 0;
}

std::int32_t SimHost::waitDeviceReady(std::int32_t device, std::int32_t* ready, std::int32_t timeoutMs) {
    if (failing("waitDeviceReady")) return -1;
    if (!ready) return -1;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    std::unique_lock lock(mutex_);
    for (;;) {
        const SimDevice* d = findDevice(device);
        if (!d) return -1;
        const auto now = Clock::now();
        if (!d->isBusy(now)) {
            *ready = 1;
            break;
        }
        if (now >= deadline) {
            *ready = 0;
            break;
        }
        auto until = deadline;
        if (d->busyUntil && *d->busyUntil < until) until = *d->busyUntil;
        deviceChanged_.wait_until(lock, until);
    }
    const std::int32_t result = *ready;
    lock.unlock();
    journal_.add("call", "waitDeviceReady " + std::to_string(device) + " " + std::to_string(timeoutMs) +
                             (result ? " ready" : " busy"));
    return 0;
}

std::int32_t SimHost::reconnectDevice(std::int32_t device) {
    journal_.add("call", "reconnectDevice " + std::to_string(device));
    if (failing("reconnectDevice")) return -1;
    std::lock_guard lock(mutex_);
    return findDevice(device) ? 0 : -1;
}

std::int32_t SimHost::getDeviceInfo(std::int32_t device, host::DeviceInfo* info) {
    if (failing("getDeviceInfo")) return -1;
    if (!info) return -1;
    std::lock_guard lock(mutex_);
    const SimDevice* d = findDevice(device);
    if (!d) return -1;
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->chipId, d->setup.chipId.data(), std::min(d->setup.chipId.size(), sizeof info->chipId - 1));
    info->interfaceName = d->setup.interfaceName.c_str();
    return 0;
}

std::int32_t SimHost::getDeviceChipCount(std::int32_t device, std::int32_t* count, std::int32_t* second) {
    if (failing("getDeviceChipCount")) return -1;
    if (!count) return -1;
    std::lock_guard lock(mutex_);
    const SimDevice* d = findDevice(device);
    if (!d) return -1;
    *count = d->setup.chipCount;
    if (second) *second = 0;
    return 0;
}

std::int32_t SimHost::getInfoMessage(std::int32_t deviceNumber, std::int32_t* value, const char** text) {
    if (failing("getInfoMessage")) return -1;
    if (!value || !text) return -1;
    std::lock_guard lock(mutex_);
    if (deviceNumber != -1 && !findDevice(deviceNumber)) return -1;
    auto it = infoMessages_.find(deviceNumber);
    if (it == infoMessages_.end() || it->second.texts.empty()) {
        *text = "";
        *value = 0;
    } else {
        *text = it->second.texts.back().c_str();
        *value = it->second.value;
    }
    return 0;
}

// ---- devices: DACs, hardware items ------------------------------------------------------------------------

std::int32_t SimHost::withDevice(std::int32_t device, const std::function<std::int32_t(SimDevice&)>& body) {
    std::lock_guard lock(mutex_);
    SimDevice* d = findDevice(device);
    return d ? body(*d) : -1;
}

int SimHost::setDacAnalogOverride(int device, int index, std::optional<double> level) {
    return withDevice(device, [&](SimDevice& d) {
        if (index < 0 || static_cast<std::size_t>(index) >= d.dacValues.size()) return -1;
        if (level)
            d.analogOverride[static_cast<std::size_t>(index)] = *level;
        else
            d.analogOverride.erase(static_cast<std::size_t>(index));
        return 0;
    });
}

namespace {

// The span of dacValues that a (count, chip) request addresses: chip -1 = all chips, chip-major.
bool dacSpan(const SimDevice& d, std::int32_t count, std::int32_t chip, std::size_t& first) {
    const auto perChip = static_cast<std::size_t>(d.dacsPerChip());
    std::size_t available = 0;
    if (chip == -1) {
        first = 0;
        available = d.dacValues.size();
    } else if (chip >= 0 && chip < d.setup.chipCount) {
        first = static_cast<std::size_t>(chip) * perChip;
        available = perChip;
    } else {
        return false;
    }
    return count >= 0 && static_cast<std::size_t>(count) <= available;
}

}  // namespace

std::int32_t SimHost::getDacs(std::int32_t device, std::uint16_t* values, std::int32_t count, std::int32_t chip) {
    if (failing("getDacs")) return -1;
    if (!values && count > 0) return -1;
    return withDevice(device, [&](SimDevice& d) {
        std::size_t first = 0;
        if (!dacSpan(d, count, chip, first)) return -1;
        std::copy_n(d.dacValues.begin() + static_cast<std::ptrdiff_t>(first), count, values);
        return 0;
    });
}

std::int32_t SimHost::setDacs(std::int32_t device, const std::uint16_t* values, std::int32_t count, std::int32_t chip) {
    if (failing("setDacs")) return -1;
    if (!values && count > 0) return -1;
    const std::int32_t result = withDevice(device, [&](SimDevice& d) {
        std::size_t first = 0;
        if (!dacSpan(d, count, chip, first)) return -1;
        const auto perChip = static_cast<std::size_t>(d.dacsPerChip());
        // A value wider than its DAC is refused as a whole rather than cut.
        for (std::int32_t i = 0; i < count; ++i)
            if (values[i] > d.dacMax((first + static_cast<std::size_t>(i)) % perChip)) return -1;
        std::copy_n(values, count, d.dacValues.begin() + static_cast<std::ptrdiff_t>(first));
        return 0;
    });
    // The values tried are part of the entry, so tests can follow a tuning code by code.
    std::string text = "setDacs " + std::to_string(device) + " " + std::to_string(count) + " " + std::to_string(chip) +
                       " -> " + std::to_string(result) + " values";
    for (std::int32_t i = 0; values && i < count; ++i) text += " " + std::to_string(values[i]);
    journal_.add("call", std::move(text));
    return result;
}

std::int32_t SimHost::getDacsAnalog(std::int32_t device, double* levels, std::int32_t count, std::int32_t chip) {
    if (failing("getDacsAnalog")) return -1;
    if (!levels && count > 0) return -1;
    return withDevice(device, [&](SimDevice& d) {
        std::size_t first = 0;
        if (!dacSpan(d, count, chip, first)) return -1;
        for (std::int32_t i = 0; i < count; ++i) levels[i] = d.dacLevel(first + static_cast<std::size_t>(i));
        return 0;
    });
}

std::int32_t SimHost::senseDac(std::int32_t device, double* level, std::int32_t count, std::int32_t dac,
                               std::int32_t chip, std::int32_t) {
    if (failing("senseDac")) return -1;
    if (!level || count < 1) return -1;
    const std::int32_t result = withDevice(device, [&](SimDevice& d) {
        if (dac < 0 || dac >= d.dacsPerChip() || chip < 0 || chip >= d.setup.chipCount) return -1;
        const auto index = static_cast<std::size_t>(chip * d.dacsPerChip() + dac);
        // A forced level is reported as it is; a modelled one as the sensing circuit reads it.
        const bool forced = d.analogOverride.count(index) != 0;
        for (std::int32_t i = 0; i < count; ++i)
            level[i] = forced ? d.dacLevel(index) : d.detector.sense(d.dacLevel(index));
        return 0;
    });
    char text[160];
    std::snprintf(text, sizeof text, "senseDac %d %d %d -> %d %.6f", device, dac, chip, result,
                  result == 0 ? level[0] : 0.0);
    journal_.add("call", text);
    return result;
}

std::int32_t SimHost::setDacAnalog(std::int32_t device, std::int32_t dac, double level) {
    if (failing("setDacAnalog")) return -1;
    const std::int32_t result = withDevice(device, [&](SimDevice& d) {
        if (dac < 0 || dac >= d.dacsPerChip() || !std::isfinite(level)) return -1;
        // The inverse of the level model, on every chip.
        const double max = d.dacMax(static_cast<std::size_t>(dac));
        const double code = std::clamp(std::round((level - 0.1) / 1.1 * max), 0.0, max);
        for (std::int32_t c = 0; c < d.setup.chipCount; ++c)
            d.dacValues[static_cast<std::size_t>(c * d.dacsPerChip() + dac)] = static_cast<std::uint16_t>(code);
        return 0;
    });
    char text[160];
    std::snprintf(text, sizeof text, "setDacAnalog %d %d %.6f -> %d", device, dac, level, result);
    journal_.add("call", text);
    return result;
}

std::int32_t SimHost::getDacInfo(std::int32_t device, const char* const** names, const std::int32_t** bits,
                                 std::int32_t* dacsPerChip) {
    if (failing("getDacInfo")) return -1;
    if (!names || !bits || !dacsPerChip) return -1;
    return withDevice(device, [&](SimDevice& d) {
        *names = d.dacNames.data();
        *bits = d.dacBits.data();
        *dacsPerChip = d.dacsPerChip();
        return 0;
    });
}

std::int32_t SimHost::refreshDacs(std::int32_t device) {
    journal_.add("call", "refreshDacs " + std::to_string(device));
    if (failing("refreshDacs")) return -1;
    return withDevice(device, [](SimDevice&) { return 0; });
}

std::int32_t SimHost::setDefaultDacs(std::int32_t device) {
    journal_.add("call", "setDefaultDacs " + std::to_string(device));
    if (failing("setDefaultDacs")) return -1;
    return withDevice(device, [](SimDevice& d) {
        d.restoreDefaultDacs();
        return 0;
    });
}

std::int32_t SimHost::getHwItemCount(std::int32_t device, std::int32_t* count) {
    if (failing("getHwItemCount")) return -1;
    if (!count) return -1;
    return withDevice(device, [&](SimDevice& d) {
        *count = static_cast<std::int32_t>(d.hwItems.size());
        return 0;
    });
}

std::int32_t SimHost::getHwItemInfo(std::int32_t device, std::int32_t index, host::HwItemInfo* info,
                                    std::int32_t* size) {
    if (failing("getHwItemInfo")) return -1;
    if (!info || !size) return -1;
    return withDevice(device, [&](SimDevice& d) {
        if (index < 0 || static_cast<std::size_t>(index) >= d.hwItems.size()) return -1;
        const HwItem& item = d.hwItems[static_cast<std::size_t>(index)];
        info->type = item.type;
        info->count = item.count;
        info->flags = item.flags;
        info->name = item.name.c_str();
        info->description = item.description.c_str();
        const auto need = static_cast<std::int32_t>(item.value.size());
        void* target = info->value;
        if (*size == 0 && !target) return 0;  // the description only (trimlib's bias search asks so)
        if (*size < need || !target) {
            *size = need;  // the caller grows its buffer and asks again
            return -1;
        }
        std::memcpy(target, item.value.data(), item.value.size());
        *size = need;
        return 0;
    });
}

std::int32_t SimHost::setHwItem(std::int32_t device, std::int32_t index, const void* data, std::int32_t size) {
    if (failing("setHwItem")) return -1;
    std::string name;
    const std::int32_t result = withDevice(device, [&](SimDevice& d) {
        if (!data || index < 0 || static_cast<std::size_t>(index) >= d.hwItems.size()) return -1;
        HwItem& item = d.hwItems[static_cast<std::size_t>(index)];
        name = item.name;
        if (!(item.flags & host::kHwItemWritable) || size != static_cast<std::int32_t>(item.value.size())) return -1;
        std::memcpy(item.value.data(), data, item.value.size());
        return 0;
    });
    journal_.add("call", "setHwItem " + std::to_string(device) + " " + (name.empty() ? std::to_string(index) : name) +
                             " -> " + std::to_string(result));
    return result;
}

// ---- filters ----------------------------------------------------------------------------------------------

std::int32_t SimHost::getFirstFilterChain(std::int32_t* index, host::FilterChainInfo* info) {
    if (failing("getFirstFilterChain")) return -1;
    return filters_.getFirstFilterChain(index, info);
}

std::int32_t SimHost::getNextFilterChain(std::int32_t* index, host::FilterChainInfo* info) {
    if (failing("getNextFilterChain")) return -1;
    return filters_.getNextFilterChain(index, info);
}

std::int32_t SimHost::getChainFilters(std::int32_t chain, host::FilterListInfo* info) {
    if (failing("getChainFilters")) return -1;
    return filters_.getChainFilters(chain, info);
}

std::int32_t SimHost::getFilterParam(std::int32_t filter, std::int32_t param, host::FilterParamInfo* info,
                                     std::int32_t* size) {
    if (failing("getFilterParam")) return -1;
    return filters_.getFilterParam(filter, param, info, size);
}

std::int32_t SimHost::setFilterParam(std::int32_t filter, std::int32_t param, const void* data, std::int32_t size) {
    if (failing("setFilterParam")) return -1;
    const std::int32_t result = filters_.setFilterParam(filter, param, data, size);
    journal_.add("call", "setFilterParam " + std::to_string(filter) + " " + std::to_string(param) + " " +
                             std::to_string(size) + " -> " + std::to_string(result));
    return result;
}

// ---- acquisitions -----------------------------------------------------------------------------------------

std::int32_t SimHost::startAcquisition(std::int32_t device) {
    if (!acceptingEvents_) return -1;
    AcquisitionPlan plan;
    const std::int32_t found = withDevice(device, [&](SimDevice& d) {
        plan.device = device;
        plan.acq = d.settings.acqPars;
        plan.repeat = d.settings.acqRepeat;
        plan.output = d.settings.repOutput;
        plan.rawEnabled = d.settings.rawEnabled != 0;
        plan.rawMode = d.settings.rawMode;
        plan.rawFileName = d.settings.rawFileName.str();
        return 0;
    });
    if (found != 0) return -1;
    return acquisitions_->start(plan);
}

std::int32_t SimHost::abortAcquisition(std::int32_t device) {
    if (withDevice(device, [](SimDevice&) { return 0; }) != 0) return -1;
    return acquisitions_->abort(device);
}

std::int32_t SimHost::acquisitionProgress(std::int32_t device, host::AcqProgress& progress) {
    if (withDevice(device, [](SimDevice&) { return 0; }) != 0) return -1;
    progress = acquisitions_->progress(device);
    return 0;
}

}  // namespace sim
