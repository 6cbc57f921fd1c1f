/*
 * Wraps a LineServer so that each received line is passed, under a mutex, to the command table,
 * and the resulting status line is sent back. stopDispatching clears a flag and then takes the
 * same mutex, so it returns only after any running handler has finished.
 */
#include "plugins/telectl/net/CommandServer.h"

namespace telectl {

CommandServer::CommandServer(int port, bool loopbackOnly) : CommandServer(port, loopbackOptions(loopbackOnly)) {}

// The base is told not to start, so the line handler is in place before any line can arrive.
CommandServer::CommandServer(int port, const ListenOptions& options) : LineServer(port, options, false) {
    setLineHandler(&CommandServer::onLine, this);
    if (options.acceptAtOnce) start();
}

CommandServer::~CommandServer() {
    stopDispatching();
    shutdown();
    table_.clear();
}

int32_t CommandServer::registerCommand(const std::string& name, CommandHandler handler) {
    return table_.registerCommand(name, handler);
}

void CommandServer::sendCommandList() {
    for (const std::string& name : table_.names()) sendLine(name);
}

void CommandServer::stopDispatching() {
    dispatching_ = false;
    // Here the caller already holds dispatchMutex_ inside onLine, and locking it again would
    // deadlock.
    if (onNetworkThread()) return;  // the running handler is our caller
    std::lock_guard<std::mutex> wait(dispatchMutex_);
}

void CommandServer::onLine(const std::string& line, void* owner) {
    CommandServer& server = *static_cast<CommandServer*>(owner);
    std::string status;
    {
        std::lock_guard<std::mutex> lock(server.dispatchMutex_);
        // Once dispatching has stopped, every line gets errorLine(-2) without reaching the table.
        status = server.dispatching_ ? server.table_.dispatch(line) : errorLine(-2);
    }
    // The reply is sent after the lock is released.
    server.sendLine(status);
}

}  // namespace telectl
