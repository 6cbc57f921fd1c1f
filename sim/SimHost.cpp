// The simulated host's life cycle: construction and the function table, plug-ins, start and shutdown, events, and
// the services every plug-in uses (configuration directory, log, host functions, event handlers, filters). The
// device operations live in SimHostDevices.cpp and SimHostDacs.cpp, the detector's in SimHostDetector.cpp.
#include "sim/SimHost.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "sim/FrameWriter.h"
#include "sim/HostOperations.h"

namespace sim {

namespace {

// The single host the trampolines call into, set by the constructor and cleared by the destructor.
std::atomic<SimHost*> g_active{nullptr};

const char* orEmpty(const char* text) {
    return text ? text : "";
}

// Makes the directory absolute and normalised with one trailing '/', so a plug-in can append a
// file name directly; "cfg" under /tmp becomes "/tmp/cfg/".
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
    // Log lines then stay out of standard error but still reach the journal.
    options.echoLog = false;
    return options;
}

SimHost::SimHost(SimHostOptions options)
    : options_(std::move(options)), configDirectory_(withSeparator(options_.configDirectory)) {
    SimHost* expected = nullptr;
    // Claims the single active slot atomically; a second host while one exists throws before any
    // device or table is built.
    if (!g_active.compare_exchange_strong(expected, this))
        throw std::logic_error("another SimHost is active in this process");
    for (std::size_t i = 0; i < options_.devices.size(); ++i)
        devices_.push_back(std::make_unique<SimDevice>(static_cast<std::int32_t>(i), options_.devices[i]));
    // The device module's functions go into the catalogue before fillTable; the hooks below
    // capture this and only reach events_ and journal_ when they run.
    module_ = std::make_unique<DeviceModule>(*this);
    module_->install(catalogue_);
    fillTable();
    events_ = std::make_unique<EventDispatcher>([this](const HostEvent& e) { deliver(e); });
    AcquisitionEngine::Hooks hooks;
    hooks.fireEvent = [this](const char* event, std::int32_t device) {
        // Events from an acquisition are posted only while acceptingEvents_ is set, so they are
        // dropped once shutdown begins.
        if (acceptingEvents_) events_->post({"dtxctrl", event, device});
    };
    hooks.setAcquiring = [this](std::int32_t device, bool on) {
        {
            // acquiring is written under mutex_, and deviceChanged_ is notified after the lock is
            // released, waking anyone waiting on device state.
            std::lock_guard lock(mutex_);
            if (device >= 0 && static_cast<std::size_t>(device) < devices_.size())
                devices_[static_cast<std::size_t>(device)]->acquiring = on;
        }
        deviceChanged_.notify_all();
    };
    hooks.journal = [this](std::string kind, std::string text) { journal_.add(std::move(kind), std::move(text)); };
    // Frame hooks are added before hooks is moved into the engine, which takes them over.
    addFrameHooks(hooks);
    acquisitions_ = std::make_unique<AcquisitionEngine>(std::move(hooks));
}

SimHost::~SimHost() {
    // Shutdown runs while active() still returns this host, so plug-ins' Exit handlers can still
    // call through the table.
    shutdown();
    // From here on a late call through the table (e.g. from a thread a plug-in left behind) answers -1.
    SimHost* self = this;
    g_active.compare_exchange_strong(self, nullptr);
    // The engine and dispatcher are destroyed explicitly here, after active is cleared and before
    // the remaining members.
    acquisitions_.reset();
    events_.reset();
}

SimHost* SimHost::active() {
    return g_active.load(std::memory_order_acquire);
}

void SimHost::fillTable() {
    auto& w = table_.words;
    w[host::kVersion] = static_cast<host::Word>(static_cast<std::intptr_t>(options_.interfaceVersion));
    for (const HostOperation& op : hostOperations()) w[op.slot] = op.word;
}

int SimHost::loadPlugin(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) {
        journal_.add("plugin", "load failed " + path + ": " + why);
        if (error) *error = why;
        return -1;
    };
    // lifecycleMutex_ serialises loading with start and shutdown, so no plug-in is initialised on
    // a host that has shut down.
    std::lock_guard lifecycle(lifecycleMutex_);
    if (shutDown_) return fail("host is shut down");
    std::string why;
    std::unique_ptr<platform::SharedLibrary> library = platform::SharedLibrary::open(path, &why);
    if (!library) return fail(why);
    auto init = reinterpret_cast<host::InitDtxPluginFn>(library->symbol("InitDtxPlugin"));
    if (!init) return fail("no InitDtxPlugin export");
    journal_.add("plugin", "load " + path);
    // Calls made from init, such as registerEventHandler, take mutex_ rather than lifecycleMutex_,
    // which this thread holds.
    const std::int32_t result = init(&table_);
    if (result != 0) {
        // Handlers that point into the library must not outlive it.
        {
            std::lock_guard lock(mutex_);
            // Drops only handlers whose function address lies inside this library, keeping those
            // of earlier plug-ins.
            std::erase_if(handlers_, [&](const RegisteredHandler& h) {
                return library->contains(reinterpret_cast<const void*>(h.handler));
            });
        }
        return fail("InitDtxPlugin returned " + std::to_string(result));
    }
    // On success the library stays open until shutdown unloads it.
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
        // Start is posted at most once and never after shutdown; the call then waits for the
        // dispatcher to go idle.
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
        // Only the first call does the work; later ones, including the destructor's, return at
        // once.
        if (shutDown_) return;
        shutDown_ = true;
        wasStarted = started_;
    }
    // Acquisitions stop before events are refused, Exit is delivered only if Start was, and the
    // dispatcher is stopped before handlers are cleared and libraries unloaded.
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
    // Libraries are unloaded in reverse load order.
    for (auto it = plugins_.rbegin(); it != plugins_.rend(); ++it) {
        it->library.reset();
        journal_.add("plugin", "unload " + it->path);
    }
    plugins_.clear();
}

// ---- events -----------------------------------------------------------------------------------------------

int SimHost::fireEvent(const std::string& module, const std::string& event, std::int32_t argument) {
    // Refused once shutdown has begun; otherwise 0 or -1, depending on whether the dispatcher
    // accepts the post.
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
    // Matching handlers are copied under mutex_ and called after it is released, so a handler can
    // register handlers or call host operations that take mutex_ without deadlocking.
    std::vector<host::EventHandler> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& h : handlers_)
            if (h.module == event.module && h.event == event.event) targets.push_back(h.handler);
    }
    journal_.add("event", event.module + " " + event.event + " " + std::to_string(event.argument));
    // A handler registered twice appears twice in handlers_ and is called twice.
    for (auto handler : targets) handler(event.argument);
}

// ---- failure injection and the journal -------------------------------------------------------------------

bool SimHost::isKnownOperation(const std::string& name) const {
    // Frame-write fault names count as known even though no operation or function carries them.
    for (const char* fault : kFrameWriteFaults)
        if (name == fault) return true;
    return findHostOperation(name) || catalogue_.hasFunctionNamed(name);
}

bool SimHost::failing(const char* operation) {
    // Each injected failure is journaled as a "fail" entry naming the operation.
    if (!failures_.shouldFail(operation)) return false;
    journal_.add("fail", operation);
    return true;
}

bool SimHost::failing(host::Op operation) {
    return failing(hostOperation(operation).name);
}

void SimHost::journalCall(host::Op operation, const std::string& detail) {
    journal_.add("call", std::string(hostOperation(operation).name) + (detail.empty() ? "" : " " + detail));
}

// ---- host operations --------------------------------------------------------------------------------------

std::int32_t SimHost::getConfigDirectory(char* buffer, std::int32_t size) {
    if (failing(host::kGetConfigDirectory)) return -1;
    const std::string text = configDirectory_.string();
    // Needs room for the text and its null, so "/tmp/cfg/" needs a size of 10. The directory is
    // created only after these checks pass, and a creation error returns -1 with the buffer
    // untouched.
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
    if (failing(host::kLogMessage)) return -1;
    writeLog(std::string(orEmpty(source)) + ": " + orEmpty(message));
    return 0;
}

void SimHost::writeLog(std::string line) {
    if (options_.echoLog) std::fprintf(stderr, "%s\n", line.c_str());
    journal_.add("log", std::move(line));
}

std::int32_t SimHost::getFirstFunction(std::intptr_t* iterator, host::FunctionInfo* info) {
    if (failing(host::kGetFirstFunction)) return -1;
    if (!iterator || !info) return -1;
    *iterator = 0;
    // With no listed functions describe fails and the iterator stays 0; on success it points at
    // position 1 for getNextFunction.
    if (catalogue_.describe(0, info) != 0) return -1;
    *iterator = 1;
    return 0;
}

std::int32_t SimHost::getNextFunction(std::intptr_t* iterator, host::FunctionInfo* info) {
    if (failing(host::kGetNextFunction)) return -1;
    // A negative iterator is rejected; past the end describe returns -1 and the iterator is left
    // unchanged.
    if (!iterator || !info || *iterator < 0) return -1;
    if (catalogue_.describe(static_cast<std::size_t>(*iterator), info) != 0) return -1;
    ++*iterator;
    return 0;
}

std::int32_t SimHost::callFunction(const char* module, const char* function, void* inputs, void* outputs) {
    const std::string m = orEmpty(module), f = orEmpty(function);
    // Both names count this call, whichever of them is made to fail.
    const bool hostFails = failing(host::kCallFunction);
    const FunctionSpec* setup = catalogue_.find(m, f);
    // An unknown function is never checked against its own name, so injection by function name
    // applies only to catalogued functions.
    const bool functionFails = setup && failing(f.c_str());
    if (hostFails || functionFails) {
        journal_.add("call", m + " " + f + " -> injected failure");
        return -1;
    }
    // Unlisted functions are found here too, since find searches every record, listed or not.
    if (!setup) {
        journal_.add("call", m + " " + f + " -> no such function");
        return -1;
    }
    std::string detail;
    // The body's detail and result are journaled together once it returns.
    const std::int32_t result = setup->body(inputs, outputs, detail);
    journal_.add("call", m + " " + f + (detail.empty() ? "" : " " + detail) + " -> " + std::to_string(result));
    return result;
}

std::int32_t SimHost::registerEventHandler(const char* module, const char* event, host::EventHandler handler,
                                           void* userData) {
    if (failing(host::kRegisterEventHandler)) return -1;
    // The null checks come after injection, so an injected failure is journaled even for a call
    // that would fail anyway.
    if (!module || !event || !handler) return -1;
    {
        std::lock_guard lock(mutex_);
        // module and event are copied into strings, so the caller's buffers need not outlive the
        // call.
        handlers_.push_back({module, event, handler, userData});
    }
    journal_.add("register", std::string(module) + " " + event);
    return 0;
}

// ---- filters ----------------------------------------------------------------------------------------------

std::int32_t SimHost::getFirstFilterChain(std::int32_t* index, host::FilterChainInfo* info) {
    if (failing(host::kGetFirstFilterChain)) return -1;
    return filters_.getFirstFilterChain(index, info);
}

std::int32_t SimHost::getNextFilterChain(std::int32_t* index, host::FilterChainInfo* info) {
    if (failing(host::kGetNextFilterChain)) return -1;
    return filters_.getNextFilterChain(index, info);
}

std::int32_t SimHost::getChainFilters(std::int32_t chain, host::FilterListInfo* info) {
    if (failing(host::kGetChainFilters)) return -1;
    return filters_.getChainFilters(chain, info);
}

std::int32_t SimHost::getFilterParam(std::int32_t filter, std::int32_t param, host::FilterParamInfo* info,
                                     std::int32_t* size) {
    if (failing(host::kGetFilterParam)) return -1;
    return filters_.getFilterParam(filter, param, info, size);
}

std::int32_t SimHost::setFilterParam(std::int32_t filter, std::int32_t param, const void* data, std::int32_t size) {
    if (failing(host::kSetFilterParam)) return -1;
    const std::int32_t result = filters_.setFilterParam(filter, param, data, size);
    // Unlike the read-only filter operations, a change is journaled with its filter, parameter,
    // size and result.
    journalCall(host::kSetFilterParam, std::to_string(filter) + " " + std::to_string(param) + " " +
                                           std::to_string(size) + " -> " + std::to_string(result));
    return result;
}

}  // namespace sim
