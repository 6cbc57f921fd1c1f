/*
 * Maps command names to C-style handlers under a reader-writer lock and turns each request line
 * into one reply line: +OK with the handler's text, or -ERR with a code and a message from a table
 * built from the TELECTL_ERROR_CODES rows.
 */
#include "plugins/telectl/protocol/CommandTable.h"

#include <cstring>
#include <mutex>

namespace telectl {

namespace {

constexpr const char* kMessages[kErrorMessageCount] = {"nothing",
#define TELECTL_ERROR_MESSAGE(name, index, message) message,
                                                       TELECTL_ERROR_CODES(TELECTL_ERROR_MESSAGE)
#undef TELECTL_ERROR_MESSAGE
};

// The table's rows are its indexes in order, so a message is found at its code's magnitude.
constexpr bool rowsInOrder() {
    int expected = 1;
    bool ordered = true;
#define TELECTL_ERROR_ROW(name, index, message) ordered = ordered && (index) == expected++;
    TELECTL_ERROR_CODES(TELECTL_ERROR_ROW)
#undef TELECTL_ERROR_ROW
    return ordered && expected == kErrorMessageCount;
}
static_assert(rowsInOrder());

}  // namespace

const char* errorMessage(int index) {
    return (index >= 0 && index < kErrorMessageCount) ? kMessages[index] : kMessages[1];
}

std::string errorLine(int32_t code) {
    // Widening to 64 bits lets the smallest int32 be negated without overflow, and any magnitude
    // past the table becomes code -1. For example, -3 gives "-ERR -3 " plus message 3, while 3
    // prints as 3 with the same message.
    int64_t magnitude = code < 0 ? -static_cast<int64_t>(code) : code;
    if (magnitude >= kErrorMessageCount) {
        code = -1;
        magnitude = 1;
    }
    std::string line = "-ERR ";
    line += std::to_string(code);
    line += ' ';
    line += kMessages[magnitude];
    return line;
}

int32_t CommandTable::registerCommand(const std::string& name, CommandHandler handler) {
    if (handler == nullptr) return -1;
    std::unique_lock lock(mutex_);
    // emplace keeps an existing entry, so a duplicate name is refused with -1 instead of replacing
    // the handler.
    return handlers_.emplace(name, handler).second ? 0 : -1;
}

std::string CommandTable::dispatch(const std::string& line) const {
    // Only the first blank separates: "set  x" gives command set and arguments " x"; a line with
    // no blank is all command.
    const size_t blank = line.find(' ');
    const std::string command = line.substr(0, blank);
    const std::string arguments = blank == std::string::npos ? std::string() : line.substr(blank + 1);

    CommandHandler handler = nullptr;
    {
        std::shared_lock lock(mutex_);
        const auto it = handlers_.find(command);
        if (it != handlers_.end()) handler = it->second;
    }
    if (handler == nullptr) return errorLine(kUnknownCommand);

    // One byte more than the handler is told about, so its text is always terminated.
    char output[kHandlerOutputSize + 1] = {};
    int32_t length = kHandlerOutputSize;
    // length goes in as the capacity. The handler runs after the shared lock is released, and the
    // reply uses its text up to the first NUL, only when the length it leaves is between 1 and the
    // capacity.
    const int32_t result = handler(command.c_str(), arguments.c_str(), output, &length);
    if (result != 0) return errorLine(result);
    if (length >= 1 && length <= kHandlerOutputSize && output[0] != '\0') {
        return std::string("+OK ") + output;
    }
    return "+OK";
}

std::vector<std::string> CommandTable::names() const {
    std::shared_lock lock(mutex_);
    std::vector<std::string> result;
    result.reserve(handlers_.size());
    for (const auto& entry : handlers_) result.push_back(entry.first);
    return result;
}

void CommandTable::clear() {
    std::unique_lock lock(mutex_);
    handlers_.clear();
}

}  // namespace telectl
