/*
 * Tests CommandTable and errorLine through recordingHandler. The handler stores what it received
 * in file-level globals and answers with whatever the test put into gOutput, gOutputLength and
 * gResult. The fixture resets those globals and registers "noop" and "getval" before each test.
 * Each test then compares the status line that dispatch returns.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plugins/telectl/protocol/CommandTable.h"

namespace telectl {
namespace {

// What the last handler call received.
std::string gCommand;
std::string gArguments;
int32_t gLengthOnEntry = 0;
bool gBufferZeroOnEntry = false;
int32_t gResult = 0;
// Text copied into the output buffer without its zero byte; null leaves the buffer as the handler
// found it.
const char* gOutput = nullptr;
// Length written back to the table; -1 leaves the preset 255 in place.
int32_t gOutputLength = 0;

int32_t recordingHandler(const char* command, const char* arguments, char* output, int32_t* length) {
    gCommand = command;
    gArguments = arguments;
    gLengthOnEntry = *length;
    gBufferZeroOnEntry = true;
    for (int i = 0; i < kHandlerOutputSize; ++i) gBufferZeroOnEntry = gBufferZeroOnEntry && output[i] == '\0';
    if (gOutput != nullptr) std::memcpy(output, gOutput, std::strlen(gOutput));
    if (gOutputLength >= 0) *length = gOutputLength;
    return gResult;
}

// Returns the code of "INVALID PARAMETER", so a test can tell which handler ran.
int32_t otherHandler(const char*, const char*, char*, int32_t*) {
    return -6;
}

// Fills every byte and leaves no terminator, so dispatch must stop at the buffer size on its own.
int32_t fillWholeBuffer(const char*, const char*, char* output, int32_t*) {
    std::memset(output, 'z', kHandlerOutputSize);
    return 0;
}

class CommandTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        gCommand.clear();
        gArguments.clear();
        gResult = 0;
        gOutput = nullptr;
        gOutputLength = -1;
        ASSERT_EQ(table.registerCommand("noop", recordingHandler), 0);
        ASSERT_EQ(table.registerCommand("getval", recordingHandler), 0);
    }
    CommandTable table;
};

TEST_F(CommandTableTest, SplitsCommandWordAndArgumentsUnchanged) {
    struct Case {
        const char* line;
        const char* command;
        const char* arguments;
    };
    // The argument text starts after the first blank and is passed unchanged, so "getval
    // ACQ_AcqTime" passes " ACQ_AcqTime" with its second blank.
    const Case cases[] = {
        {"noop", "noop", ""},
        {"noop ", "noop", ""},
        {"getval  ACQ_AcqTime", "getval", " ACQ_AcqTime"},
        {"getval 0 a  b ", "getval", "0 a  b "},
        {"getval\tx", "", ""},  // a tab is not a separator: the word is unknown
    };
    for (const Case& c : cases) {
        gCommand = "-";
        const std::string status = table.dispatch(c.line);
        if (*c.command == '\0') {
            EXPECT_EQ(status, "-ERR -2 UNKNOWN COMMAND") << c.line;
            continue;
        }
        EXPECT_EQ(status, "+OK") << c.line;
        EXPECT_EQ(gCommand, c.command) << c.line;
        EXPECT_EQ(gArguments, c.arguments) << c.line;
        EXPECT_EQ(gLengthOnEntry, 255);
        EXPECT_TRUE(gBufferZeroOnEntry);
    }
}

TEST_F(CommandTableTest, UnknownWordsAreExactMatches) {
    EXPECT_EQ(table.dispatch("NOOP"), "-ERR -2 UNKNOWN COMMAND");
    // A leading blank makes the command word empty, which no handler is registered under.
    EXPECT_EQ(table.dispatch(" noop"), "-ERR -2 UNKNOWN COMMAND");
    EXPECT_EQ(table.dispatch(""), "-ERR -2 UNKNOWN COMMAND");
    EXPECT_EQ(table.names(), (std::vector<std::string>{"getval", "noop"}));
}

TEST_F(CommandTableTest, StatusLineFromResult) {
    struct Case {
        int32_t result;
        const char* output;
        int32_t length;  // -1: left as the handler found it
        const char* status;
    };
    // A length of 0 or above 255 drops the output, and a length of 255 keeps it up to its first
    // zero byte. A positive result still gets a message by its magnitude. INT32_MIN, like -30 and
    // 26, is beyond 25 and reported as -1.
    const Case cases[] = {
        {0, nullptr, -1, "+OK"},
        {0, "done", -1, "+OK done"},
        {0, "done", 0, "+OK"},
        {0, "done", 256, "+OK"},
        {0, "done", 255, "+OK done"},
        {-4, nullptr, -1, "-ERR -4 PARAMETER MISSING"},
        {-25, nullptr, -1, "-ERR -25 INVALID FILTER INDEX"},
        {-30, nullptr, -1, "-ERR -1 ERROR"},
        {26, nullptr, -1, "-ERR -1 ERROR"},
        {7, nullptr, -1, "-ERR 7 DEVICE ID OUT OF RANGE"},
        {-2147483647 - 1, nullptr, -1, "-ERR -1 ERROR"},
    };
    for (const Case& c : cases) {
        gResult = c.result;
        gOutput = c.output;
        gOutputLength = c.length;
        EXPECT_EQ(table.dispatch("noop"), c.status) << c.result << " " << (c.output ? c.output : "");
    }
}

TEST_F(CommandTableTest, FullOutputBufferStaysWithinBounds) {
    ASSERT_EQ(table.registerCommand("fill", fillWholeBuffer), 0);
    // Exactly 255 characters follow "+OK ", so nothing past the buffer is read.
    EXPECT_EQ(table.dispatch("fill"), "+OK " + std::string(255, 'z'));
}

TEST_F(CommandTableTest, FirstRegistrationWins) {
    // A duplicate name and a null handler are both refused, and "noop" keeps its first handler.
    EXPECT_EQ(table.registerCommand("noop", otherHandler), -1);
    EXPECT_EQ(table.registerCommand("other", nullptr), -1);
    EXPECT_EQ(table.dispatch("noop"), "+OK");
    EXPECT_EQ(table.registerCommand("Noop", otherHandler), 0);  // case matters
    EXPECT_EQ(table.dispatch("Noop"), "-ERR -6 INVALID PARAMETER");
    // Byte-wise order puts the upper-case 'N' before the lower-case words.
    EXPECT_EQ(table.names(), (std::vector<std::string>{"Noop", "getval", "noop"}));
    table.clear();
    EXPECT_TRUE(table.names().empty());
    EXPECT_EQ(table.dispatch("noop"), "-ERR -2 UNKNOWN COMMAND");
}

TEST(ErrorLineTest, Messages) {
    EXPECT_EQ(errorLine(-4), "-ERR -4 PARAMETER MISSING");
    // Index 0 has its own message, which is used for code 0.
    EXPECT_EQ(errorLine(0), "-ERR 0 nothing");
    EXPECT_EQ(errorLine(-21), "-ERR -21 BASE64 CONVERTION ERROR");
    EXPECT_STREQ(errorMessage(22), "CANNOT LOAD DACS NOW, DACS WILL BE LOADED WHEN POSSIBLE");
    EXPECT_STREQ(errorMessage(26), "ERROR");
    EXPECT_STREQ(errorMessage(-1), "ERROR");
}

}  // namespace
}  // namespace telectl
