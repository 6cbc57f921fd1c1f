/*
 * Registers the general commands with the CommandServer and drives the devices from a 0.1-second
 * timer. The handlers are plain function pointers with no context, so each reaches the processor
 * through the process-wide currentProcessor pointer, which the constructor publishes and the
 * destructor clears, and returns kError while it is null. The timer thread runs tick, which
 * forwards to the devices and sends "@NOOP" periodically, while the name is shared between command
 * handlers under nameMutex_.
 */
#include "plugins/telectl/commands/GeneralCommandProcessor.h"

#include <atomic>
#include <functional>
#include <string_view>
#include <utility>

#include "plugins/telectl/commands/FilterCommands.h"
#include "plugins/telectl/commands/FunctionCaller.h"
#include "plugins/telectl/config/PluginConfig.h"
#include "plugins/telectl/devices/DeviceCommandProcessor.h"
#include "plugins/telectl/net/CommandServer.h"
#include "plugins/telectl/net/Timer.h"
#include "plugins/telectl/protocol/ErrorCode.h"
#include "plugins/telectl/protocol/NumberText.h"

namespace telectl {
namespace {

// Atomic because command handlers and the destructor may reach it from different threads.
std::atomic<GeneralCommandProcessor*> currentProcessor{nullptr};

// The banner needs only the server, which outlives the processor: a client accepted while the processor is
// being destroyed still gets a callback whose data is alive.
void sendBanner(void* server) {
    static_cast<CommandServer*>(server)->sendLine(GeneralCommandProcessor::kBanner);
}

// The timer's integer argument is ignored.
void onTimer(void* processor, int32_t) {
    static_cast<GeneralCommandProcessor*>(processor)->tick();
}

// Sends nothing and always succeeds.
int32_t noop(const char*, const char*, char*, int32_t*) {
    return 0;
}

int32_t getCorvaneName(const char*, const char*, char*, int32_t*) {
    GeneralCommandProcessor* p = GeneralCommandProcessor::instance();
    if (p == nullptr) return kError;
    p->commandServer().sendLine(p->name());
    return 0;
}

int32_t setCorvaneName(const char*, const char* arguments, char*, int32_t*) {
    GeneralCommandProcessor* p = GeneralCommandProcessor::instance();
    if (p == nullptr) return kError;
    // A null argument text sets an empty name.
    p->setName(arguments ? arguments : "");
    return 0;
}

int32_t setAcqTimeOutFactor(const char*, const char* arguments, char*, int32_t*) {
    GeneralCommandProcessor* p = GeneralCommandProcessor::instance();
    if (p == nullptr) return kError;
    double factor = 0.0;
    // Text that readReal cannot read leaves the factor as it was; the command still returns 0.
    if (readReal(arguments ? arguments : "", factor)) p->config().setAcqTimeOutFactor(factor);
    return 0;
}

int32_t getAcqTimeOutFactor(const char*, const char*, char*, int32_t*) {
    GeneralCommandProcessor* p = GeneralCommandProcessor::instance();
    if (p == nullptr) return kError;
    p->commandServer().sendLine(writeReal(p->config().acqTimeOutFactor()));
    return 0;
}

int32_t help(const char*, const char*, char*, int32_t*) {
    GeneralCommandProcessor* p = GeneralCommandProcessor::instance();
    if (p == nullptr) return kError;
    p->commandServer().sendCommandList();
    return 0;
}

int32_t temp(const char*, const char*, char*, int32_t*) {
    GeneralCommandProcessor* p = GeneralCommandProcessor::instance();
    if (p == nullptr) return kError;
    // Sends the literal line "temp" and nothing else.
    p->commandServer().sendLine("temp");
    return 0;
}

// The function and filter commands: data lines go to the command client.
template <std::int32_t (*command)(const host::HostView&, const std::string&,
                                  const std::function<int(std::string_view)>&)>
int32_t hostCommand(const char*, const char* arguments, char*, int32_t*) {
    GeneralCommandProcessor* p = GeneralCommandProcessor::instance();
    if (p == nullptr) return kError;
    // Null argument text becomes "", and the command's own code is the handler's code; each data
    // line goes through the command server, and its send code is handed back to the command.
    return command(p->host(), arguments ? arguments : "",
                   [p](std::string_view line) { return p->commandServer().sendLine(line); });
}

template <std::int32_t (FunctionCaller::*command)(const host::HostView&, const std::string&,
                                                  const std::function<int(std::string_view)>&) const>
int32_t functionCommand(const char*, const char* arguments, char*, int32_t*) {
    GeneralCommandProcessor* p = GeneralCommandProcessor::instance();
    if (p == nullptr) return kError;
    // Calls the member through the single FunctionCaller the processor owns, with the same
    // argument and line handling as hostCommand.
    return (p->functionCaller().*command)(p->host(), arguments ? arguments : "",
                                          [p](std::string_view line) { return p->commandServer().sendLine(line); });
}

// The general commands in registration order.
const std::pair<const char*, CommandHandler> kCommands[] = {
    {"noop", &noop},
    {"getcorvanename", &getCorvaneName},
    {"setcorvanename", &setCorvaneName},
    {"setacqtimeoutfactor", &setAcqTimeOutFactor},
    {"getacqtimeoutfactor", &getAcqTimeOutFactor},
    {"help", &help},
    {"execute", &functionCommand<&FunctionCaller::execute>},
    {"listfunctions", &functionCommand<&FunctionCaller::listFunctions>},
    {"funcparams", &functionCommand<&FunctionCaller::funcParams>},
    {"getfilterchains", &hostCommand<&getFilterChains>},
    {"getfilters", &hostCommand<&getFilters>},
    {"getfilterparams", &hostCommand<&getFilterParams>},
    {"setfilterparam", &hostCommand<&setFilterParam>},
    {"temp", &temp},
};

}  // namespace

GeneralCommandProcessor* GeneralCommandProcessor::instance() {
    return currentProcessor.load();
}

GeneralCommandProcessor::GeneralCommandProcessor(host::HostView host, CommandServer& commandServer,
                                                 DeviceCommandProcessor& devices, PluginConfig& config)
    : host_(host), commandServer_(commandServer), devices_(devices), config_(config) {
    // Both values are read once here; later config changes to the NOOP interval or the name are
    // not picked up.
    noopInterval_ = config_.noopInterval();
    name_ = config_.corvaneName();
    functionCaller_ = std::make_unique<FunctionCaller>();  // before any handler can reach it
    // Publishing the pointer before registering ensures that any handler the server calls after
    // registration finds the processor.
    currentProcessor.store(this);
    for (const auto& [name, handler] : kCommands) commandServer_.registerCommand(name, handler);
    // The banner callback gets the server as its data, as sendBanner explains.
    commandServer_.setConnectCallback(&sendBanner, &commandServer_);
    commandServer_.setDisconnectCallback(nullptr, nullptr);
    timer_ = std::make_unique<Timer>(0.1, 0, 0.1, &onTimer, this, false);
    // The timer starts last, once every member tick uses is set, since its callback can run on the
    // timer thread right away.
    timer_->start();
}

GeneralCommandProcessor::~GeneralCommandProcessor() {
    GeneralCommandProcessor* self = this;
    // The pointer is cleared only if it still names this processor, so destroying an older
    // processor never clears a newer one; clearing comes first so handlers from now on return
    // kError.
    currentProcessor.compare_exchange_strong(self, nullptr);
    // Stopping before the reset keeps any tick from running on a half-destroyed processor.
    timer_->stop();
    timer_.reset();
    commandServer_.setConnectCallback(nullptr, nullptr);
    functionCaller_.reset();
}

int GeneralCommandProcessor::newDeviceNotification() {
    // Returns the server's send code.
    return commandServer_.sendLine("@NEW_DEVICE");
}

void GeneralCommandProcessor::tick() {
    // The devices tick on every call, even when no "@NOOP" is due.
    devices_.tick();
    if (noopInterval_ <= 0) return;  // never matches: no "@NOOP"
    // Example: an interval of 50 sends "@NOOP" on every 50th tick, which at 0.1 seconds a tick is
    // every 5 seconds; the counter then starts over from 0.
    if (++tickCounter_ == noopInterval_) {
        tickCounter_ = 0;
        commandServer_.sendLine("@NOOP");
    }
}

std::string GeneralCommandProcessor::name() const {
    // The name is copied out under the lock, so a caller never holds a reference that setName
    // could change.
    std::lock_guard lock(nameMutex_);
    return name_;
}

void GeneralCommandProcessor::setName(std::string name) {
    std::lock_guard lock(nameMutex_);
    name_ = std::move(name);
}

}  // namespace telectl
