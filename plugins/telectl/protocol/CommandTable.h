// The table of command words and the dispatch of one request line to its handler.
#pragma once

#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include "plugins/telectl/protocol/ErrorCode.h"

namespace telectl {

/// A command handler: (command word, argument text, zero-filled output buffer of 255 bytes, output length
/// preset to 255) -> 0 for success or an error code (normally the negative index of an error message).
using CommandHandler = int32_t (*)(const char* command, const char* arguments, char* output, int32_t* length);

/// Size of the handler's output buffer.
constexpr int32_t kHandlerOutputSize = 255;
/// Number of messages in the error table; codes of larger magnitude are reported as -1.
constexpr int32_t kErrorMessageCount = 26;

/// Message of the error table for index 0..25; "ERROR" for any other index.
const char* errorMessage(int index);

/// "-ERR <code> <message>", where a code whose magnitude exceeds 25 becomes -1.
std::string errorLine(int32_t code);

/// Command words (compared byte-wise, case matters) and their handlers. Registration and lookup are safe to
/// run concurrently; handlers run outside the table's lock.
class CommandTable {
public:
    /// Adds the pair and returns 0; returns -1 (table unchanged) when the name is present or handler is null.
    int32_t registerCommand(const std::string& name, CommandHandler handler);

    /// Runs the handler of the line's command word and returns the status line without its line end.
    /// The command word is the text before the first blank, the argument text everything after it.
    std::string dispatch(const std::string& line) const;

    /// The registered names in byte-wise order.
    std::vector<std::string> names() const;

    void clear();

private:
    mutable std::shared_mutex mutex_;
    std::map<std::string, CommandHandler> handlers_;
};

}  // namespace telectl
