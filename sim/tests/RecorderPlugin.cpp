// A tiny plug-in for the host's own tests: it checks the version word, registers a fixed set of handlers and
// logs every event it receives (with the receiving thread) through the host's logMessage.
#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>

#include "host/HostView.h"
#include "platform/SystemInfo.h"

namespace {

host::HostView g_host;

void record(const std::string& what) {
    std::ostringstream line;
    line << what << " thread=" << platform::currentThreadId();
    g_host.logMessage("recorder", line.str().c_str(), 0);
}

void HOST_CALL onStart(std::int32_t arg) {
    record("Start " + std::to_string(arg));
}
void HOST_CALL onExit(std::int32_t arg) {
    record("Exit " + std::to_string(arg));
}
void HOST_CALL onDevNew(std::int32_t arg) {
    record("DtxDevNew " + std::to_string(arg));
}
void HOST_CALL onAcqStarted(std::int32_t arg) {
    record("AcqStarted " + std::to_string(arg));
}
// Reports whether the device is already free when its acquisition is announced as completed.
void HOST_CALL onAcqCompleted(std::int32_t arg) {
    std::int32_t ready = -1;
    g_host.waitDeviceReady(arg, &ready, 0);
    record("AcqCompleted " + std::to_string(arg) + " ready=" + std::to_string(ready));
}
void HOST_CALL onDacsSet(std::int32_t arg) {
    record("DACs set " + std::to_string(arg));
}

void HOST_CALL onInfoMsg(std::int32_t arg) {
    std::int32_t value = 0;
    const char* text = "";
    const std::int32_t result = g_host.getInfoMessage(arg, &value, &text);
    record("InfoMsg " + std::to_string(arg) + " result=" + std::to_string(result) + " value=" + std::to_string(value) +
           " text=" + text);
}

// Asks the host for new devices from inside a handler; the announcements must come later, not nested here.
void HOST_CALL onFindNew(std::int32_t) {
    record("FindNew begin");
    const std::int32_t result = g_host.findNewDevices();
    record("FindNew returned " + std::to_string(result));
}

void HOST_CALL onSleep(std::int32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    record("Slept " + std::to_string(ms));
}

}  // namespace

HOST_PLUGIN_EXPORT std::int32_t HOST_CALL InitDtxPlugin(host::HostTable* table) {
    g_host = host::HostView(table);
    if (g_host.version() != host::kInterfaceVersion) {
        g_host.logMessage("recorder", ("version mismatch " + std::to_string(g_host.version())).c_str(), 0);
        return -1;
    }
    g_host.registerEventHandler("dtxmgr", "Start", &onStart);
    g_host.registerEventHandler("dtxmgr", "Exit", &onExit);
    g_host.registerEventHandler("dtxctrl", "InfoMsg", &onInfoMsg);
    g_host.registerEventHandler("dtxctrl", "AcqStarted", &onAcqStarted);
    g_host.registerEventHandler("dtxctrl", "AcqCompleted", &onAcqCompleted);
    g_host.registerEventHandler("dtxctrl", "DtxDevNew", &onDevNew);
    g_host.registerEventHandler("dtxctrl", "DACs set", &onDacsSet);
    g_host.registerEventHandler("recorder", "FindNew", &onFindNew);
    g_host.registerEventHandler("recorder", "Sleep", &onSleep);
    return 0;
}
