// The command port: a LineServer that runs each received line through its command table and answers with the
// status line.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "plugins/telectl/net/LineServer.h"
#include "plugins/telectl/protocol/CommandTable.h"

namespace telectl {

class CommandServer : public LineServer {
public:
    explicit CommandServer(int port, bool loopbackOnly = false);
    CommandServer(int port, const ListenOptions& options);
    /// Stops dispatching, closes the client and joins the network thread before the table goes. Must not run
    /// inside one of the server's own command handlers.
    ~CommandServer() override;

    /// 0, or -1 when the name is already registered (the first registration stays).
    int32_t registerCommand(const std::string& name, CommandHandler handler);

    /// Sends every registered name as one line, in byte-wise order.
    void sendCommandList();

    const CommandTable& table() const { return table_; }

    /// From now on no handler is called any more: every line is answered with the unknown-command error.
    /// Returns after a handler that is running at this moment has returned (at once when called from a handler).
    void stopDispatching();

private:
    static void onLine(const std::string& line, void* owner);

    CommandTable table_;
    std::mutex dispatchMutex_;  // held while a handler runs
    std::atomic<bool> dispatching_{true};
};

}  // namespace telectl
