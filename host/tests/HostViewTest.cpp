/*
 * Tests host::HostView over a zero-initialised host::HostTable: a word left at zero makes a call
 * return -1 instead of jumping through null, a word holding a function pointer is called with the
 * arguments passed through and its result returned, and the version sits in the table's first 32
 * bits.
 */
#include "host/HostView.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string lastModule;
// Records the module name so the test can check it arrived unchanged; 7 is the result the test
// expects back.
std::int32_t fakeCallFunction(const char* module, const char*, void*, void*) {
    lastModule = module;
    return 7;
}

TEST(HostView, EmptyWordsFailInsteadOfCrashing) {
    host::HostTable table{};
    table.words[host::kVersion] = 200;
    host::HostView view(&table);
    EXPECT_EQ(view.version(), 200);
    char buffer[8] = {};
    EXPECT_EQ(view.getConfigDirectory(buffer, sizeof buffer), -1);
    EXPECT_EQ(host::HostView().callFunction("m", "f", nullptr, nullptr), -1);
}

TEST(HostView, ForwardsArgumentsAndResults) {
    host::HostTable table{};
    table.words[host::kCallFunction] = reinterpret_cast<host::Word>(&fakeCallFunction);
    host::HostView view(&table);
    EXPECT_EQ(view.callFunction("dtxctrlui", "StartAcq", nullptr, nullptr), 7);
    EXPECT_EQ(lastModule, "dtxctrlui");
}

TEST(HostView, VersionIsTheFirst32BitWord) {
    host::HostTable table{};
    table.words[0] = 200;
    std::int32_t first;
    // Reads the table's leading bytes directly, so the layout is checked without going through
    // HostView.
    std::memcpy(&first, &table, sizeof first);
    EXPECT_EQ(first, 200);
}

}  // namespace
