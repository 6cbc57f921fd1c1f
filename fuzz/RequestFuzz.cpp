// Request lines through the command table, and the two argument splitters.
//
// Input: a line of bytes. Its first byte chooses what runs: the request dispatch (the line after it, with
// handlers that stress the output buffer and the result codes) or the splitters (the next one to three
// bytes up to a 0x01 are the delimiters, the rest is the text).
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "plugins/telectl/protocol/ArgumentSplitter.h"
#include "plugins/telectl/protocol/CommandTable.h"
#include "plugins/telectl/protocol/NumberText.h"

namespace {

using telectl::kHandlerOutputSize;

// Copies the argument text into the output as far as the handler is told it may.
int32_t echo(const char*, const char* arguments, char* output, int32_t* length) {
    const size_t n = std::min(std::strlen(arguments), static_cast<size_t>(*length));
    std::memcpy(output, arguments, n);
    return 0;
}

// Fills the whole output without a terminator of its own.
int32_t fill(const char*, const char*, char* output, int32_t* length) {
    std::memset(output, 'x', static_cast<size_t>(*length));
    return 0;
}

// Returns the number its arguments give as the result code.
int32_t fail(const char*, const char* arguments, char*, int32_t*) {
    return telectl::readInt(arguments, 0);
}

// Reports the length its arguments give, whatever it wrote.
int32_t length(const char*, const char* arguments, char* output, int32_t* length) {
    output[0] = 'y';
    *length = telectl::readInt(arguments, 0);
    return 0;
}

// Every argument word in a row, each cut to what is left of the output.
int32_t words(const char*, const char* arguments, char* output, int32_t* length) {
    std::string text;
    for (const std::string& w : telectl::splitArguments(arguments, " ")) text += "[" + w + "]";
    const size_t n = std::min(text.size(), static_cast<size_t>(*length));
    std::memcpy(output, text.data(), n);
    return 0;
}

const telectl::CommandTable& table() {
    static telectl::CommandTable* t = [] {
        auto* created = new telectl::CommandTable;
        created->registerCommand("echo", echo);
        created->registerCommand("fill", fill);
        created->registerCommand("fail", fail);
        created->registerCommand("length", length);
        created->registerCommand("words", words);
        return created;
    }();
    return *t;
}

bool known(const std::string& word) {
    return word == "echo" || word == "fill" || word == "fail" || word == "length" || word == "words";
}

void checkDispatch(const std::string& line) {
    const std::string status = table().dispatch(line);
    const std::string word = line.substr(0, line.find(' '));
    const std::string arguments = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
    if (!known(word)) {
        FUZZ_CHECK(status == "-ERR -2 UNKNOWN COMMAND");
        return;
    }
    if (status.rfind("-ERR ", 0) == 0) {
        FUZZ_CHECK(word == "fail");
        const int32_t code = telectl::readInt(arguments.c_str(), 0);
        FUZZ_CHECK(code != 0);
        FUZZ_CHECK(status == telectl::errorLine(code));
        const int64_t magnitude = code < 0 ? -static_cast<int64_t>(code) : code;
        if (magnitude < telectl::kErrorMessageCount) {
            FUZZ_CHECK(status == "-ERR " + std::to_string(code) + " " + telectl::errorMessage(magnitude));
        } else {
            FUZZ_CHECK(status == "-ERR -1 ERROR");
        }
        return;
    }
    FUZZ_CHECK(status == "+OK" || status.rfind("+OK ", 0) == 0);
    // The handler's text is at most its buffer, and a zero byte in the request ends what the handler sees.
    FUZZ_CHECK(status.size() <= 4 + static_cast<size_t>(kHandlerOutputSize));
    const std::string seen = std::string(arguments.c_str()).substr(0, kHandlerOutputSize);
    if (word == "echo") FUZZ_CHECK(seen.empty() ? status == "+OK" : status == "+OK " + seen);
    if (word == "fill") FUZZ_CHECK(status == "+OK " + std::string(kHandlerOutputSize, 'x'));
    if (word == "fail") FUZZ_CHECK(status == "+OK" && telectl::readInt(arguments.c_str(), 0) == 0);
    if (word == "length") {
        const int32_t n = telectl::readInt(arguments.c_str(), 0);
        FUZZ_CHECK(status == ((n >= 1 && n <= kHandlerOutputSize) ? "+OK y" : "+OK"));
    }
}

void checkSplitters(std::string_view delimiters, std::string_view text) {
    const std::vector<std::string> tokens = telectl::splitTokens(text, delimiters);
    std::string joined;
    for (const std::string& t : tokens) {
        FUZZ_CHECK(!t.empty());
        FUZZ_CHECK(t.find_first_of(delimiters) == std::string::npos);
        joined += t;
    }
    // The pieces are the text without its delimiters, in order.
    std::string stripped;
    for (char c : text) {
        if (delimiters.find(c) == std::string_view::npos) stripped += c;
    }
    FUZZ_CHECK(joined == stripped);

    const std::vector<std::string> arguments = telectl::splitArguments(text, delimiters);
    size_t total = 0;
    for (const std::string& a : arguments) total += a.size();
    FUZZ_CHECK(total <= text.size());
    FUZZ_CHECK(arguments.size() <= tokens.size());
    if (text.find('"') == std::string_view::npos) {
        // Without quotes every piece is one argument, trimmed of blanks.
        FUZZ_CHECK(arguments.size() == tokens.size());
        for (size_t i = 0; i < tokens.size(); ++i) {
            const size_t first = tokens[i].find_first_not_of(' ');
            const std::string trimmed = first == std::string::npos
                                            ? std::string()
                                            : tokens[i].substr(first, tokens[i].find_last_not_of(' ') - first + 1);
            FUZZ_CHECK(arguments[i] == trimmed);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) {
        checkDispatch(std::string(input));
        return 0;
    }
    size_t cut = input.find('\x01');
    if (cut == std::string_view::npos || cut > 3) cut = std::min<size_t>(1, input.size());
    const std::string_view delimiters = input.substr(0, cut);
    const std::string_view text =
        input.substr(std::min(input.size(), cut + (cut < input.size() && input[cut] == '\x01')));
    checkSplitters(delimiters, text);
    return 0;
}
