/*
 * Tests the four filter commands against a fake host. Plain functions installed in the words of a
 * HostTable read the fixture's FakeFilters through the global pointer fake, answer from its
 * chains, filter lists and parameters, and record what they were asked and given. run calls a
 * command with a HostView of that table and collects each sent line, so each test checks both the
 * returned code and the exact lines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "plugins/telectl/commands/FilterCommands.h"

namespace {

struct Chain {
    std::int32_t index;
    std::string first;
    std::string second;
};

struct FilterList {
    std::vector<std::int32_t> ids;
    // The fake copies these bytes as they are, so the command must rely on the reported size
    // rather than a terminator.
    std::string names;              // written without a terminator
    // When 0 or more, the second call, the one with buffers, reports this count instead of the
    // number of ids.
    std::int32_t secondCount = -1;  // count of the second answer, when it differs
};

struct FilterParam {
    std::int32_t type;
    std::int32_t count;
    std::string name;
    std::string description;
    // Raw bytes copied into the command's value buffer when it offers enough room.
    std::vector<std::uint8_t> value;
};

// A host with filter chains, their filters and the filters' parameters.
struct FakeFilters {
    std::vector<Chain> chains;
    std::map<std::int32_t, FilterList> lists;                 // by chain index
    std::map<std::int32_t, std::vector<FilterParam>> params;  // by filter id
    // Index of a parameter whose query fails; -1 lets every query succeed.
    std::int32_t failAtParam = -1;
    bool setFails = false;

    // Records of the commands' calls, checked by the tests.
    int paramQueries = 0;
    std::vector<std::int32_t> sizesOffered;
    int setCalls = 0;
    std::int32_t setFilter = 0;
    std::int32_t setIndex = 0;
    std::vector<std::uint8_t> setBytes;
};

// Global because the host table holds plain function pointers with no context; set in SetUp and
// cleared in TearDown.
FakeFilters* fake = nullptr;

void copyField(char* field, std::size_t size, const std::string& text) {
    // Zero-filling first and copying at most size bytes means a text of exactly size bytes leaves
    // the field with no terminator.
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

std::int32_t deliverChain(std::size_t position, std::int32_t* index, host::FilterChainInfo* info) {
    // -1 past the last chain ends the command's iteration.
    if (position >= fake->chains.size()) return -1;
    const Chain& chain = fake->chains[position];
    *index = chain.index;
    copyField(info->firstName, sizeof info->firstName, chain.first);
    copyField(info->secondName, sizeof info->secondName, chain.second);
    return 0;
}

// Cursor shared by the two chain functions; the first query resets it.
std::size_t chainPosition = 0;

std::int32_t getFirstFilterChain(std::int32_t* index, host::FilterChainInfo* info) {
    chainPosition = 0;
    return deliverChain(chainPosition, index, info);
}

std::int32_t getNextFilterChain(std::int32_t* index, host::FilterChainInfo* info) {
    return deliverChain(++chainPosition, index, info);
}

std::int32_t getChainFilters(std::int32_t chain, host::FilterListInfo* info) {
    const auto it = fake->lists.find(chain);
    if (it == fake->lists.end()) return -1;
    const FilterList& list = it->second;
    // Two-phase answer: with no id buffer only the count and the names size are reported; with
    // buffers the ids and unterminated names are copied. An unknown chain fails with -1.
    if (info->ids == nullptr) {
        info->count = static_cast<std::int32_t>(list.ids.size());
        info->namesSize = static_cast<std::int32_t>(list.names.size());
        return 0;
    }
    std::copy(list.ids.begin(), list.ids.end(), info->ids);
    std::copy(list.names.begin(), list.names.end(), info->names);
    if (list.secondCount >= 0) info->count = list.secondCount;
    return 0;
}

std::int32_t getFilterParam(std::int32_t filter, std::int32_t param, host::FilterParamInfo* info, std::int32_t* size) {
    ++fake->paramQueries;
    const auto it = fake->params.find(filter);
    if (it == fake->params.end()) return -1;
    // Parameter -1 asks for the number of parameters, returned through size.
    if (param == -1) {
        *size = static_cast<std::int32_t>(it->second.size());
        return 0;
    }
    if (param < 0 || param >= static_cast<std::int32_t>(it->second.size()) || param == fake->failAtParam) return -1;
    const FilterParam& p = it->second[static_cast<std::size_t>(param)];
    info->type = p.type;
    info->count = p.count;
    // The name and description point into the fake's strings, which live as long as the fixture.
    info->name = p.name.c_str();
    info->description = p.description.c_str();
    fake->sizesOffered.push_back(*size);
    const auto needed = static_cast<std::int32_t>(p.value.size());
    // The value is copied only when the offered size is large enough; the size needed is always
    // reported, so the command can retry with a larger buffer. Each offered size is recorded
    // first.
    if (*size >= needed && info->value != nullptr) std::memcpy(info->value, p.value.data(), p.value.size());
    *size = needed;
    return 0;
}

std::int32_t setFilterParam(std::int32_t filter, std::int32_t param, const void* data, std::int32_t size) {
    ++fake->setCalls;
    fake->setFilter = filter;
    fake->setIndex = param;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // The bytes are recorded even when setFails makes the call fail.
    fake->setBytes.assign(bytes, bytes + size);
    return fake->setFails ? -1 : 0;
}

template <class T>
std::vector<std::uint8_t> bytesOf(std::initializer_list<T> values) {
    std::vector<std::uint8_t> bytes;
    for (T v : values) {
        // Bytes in the machine's own order, as the host would hold the values.
        const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
        bytes.insert(bytes.end(), p, p + sizeof v);
    }
    return bytes;
}

using Lines = std::vector<std::string>;
using Command = std::int32_t (*)(const host::HostView&, const std::string&,
                                 const std::function<int(std::string_view)>&);

class FilterCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake = &fakeHost_;
        table_.words[host::kGetFirstFilterChain] = reinterpret_cast<host::Word>(&getFirstFilterChain);
        table_.words[host::kGetNextFilterChain] = reinterpret_cast<host::Word>(&getNextFilterChain);
        table_.words[host::kGetChainFilters] = reinterpret_cast<host::Word>(&getChainFilters);
        table_.words[host::kGetFilterParam] = reinterpret_cast<host::Word>(&getFilterParam);
        table_.words[host::kSetFilterParam] = reinterpret_cast<host::Word>(&setFilterParam);

        // Chain indices differ from positions, so lookups by index are tested apart from the
        // order; chain 5's name starts with a digit.
        fakeHost_.chains = {{0, "Raw", "Basic"}, {3, "Corr", "Flat field"}, {2, "Sum", "All"}, {5, "2nd", "pass"}};
        fakeHost_.lists[0] = {{10, 11}, "Threshold|Mask"};
        fakeHost_.lists[3] = {{20}, "FlatField"};
        fakeHost_.lists[2] = {{30, 31, 32}, "A|B|C"};
        fakeHost_.lists[5] = {{40}, "Second"};
    }
    void TearDown() override { fake = nullptr; }

    std::int32_t run(Command command, const std::string& arguments) {
        lines_.clear();
        // Every line is accepted with send code 0.
        return command(host::HostView(&table_), arguments, [this](std::string_view line) {
            lines_.emplace_back(line);
            return 0;
        });
    }

    FakeFilters fakeHost_;
    host::HostTable table_{};
    Lines lines_;
};

TEST_F(FilterCommandsTest, ChainsAreListedWithTheirFullNames) {
    fakeHost_.chains.push_back({7, std::string(32, 'c'), std::string(48, 'd')});  // fields filled to the last byte
    EXPECT_EQ(run(telectl::getFilterChains, ""), 0);
    EXPECT_EQ(lines_, (Lines{"0=Raw:Basic", "3=Corr:Flat field", "2=Sum:All", "5=2nd:pass",
                             "7=" + std::string(32, 'c') + ":" + std::string(48, 'd')}));

    // No chains give success with no line.
    fakeHost_.chains.clear();
    EXPECT_EQ(run(telectl::getFilterChains, ""), 0);
    EXPECT_TRUE(lines_.empty());
}

TEST_F(FilterCommandsTest, FiltersByIndexOrFullName) {
    const struct {
        const char* arguments;
        std::int32_t code;
        Lines lines;
    } cases[] = {
        {"0", 0, {"10=Threshold", "11=Mask"}},
        {" 3 and more", 0, {"20=FlatField"}},
        {"Corr:Flat field", 0, {"20=FlatField"}},
        {"2nd:pass", 0, {"30=A", "31=B", "32=C"}},  // a leading digit makes it chain 2
        {"", -4, {}},
        {"Corr:Flat", -6, {}},
        {"Raw:Basic ", -6, {}},
        {"Raw", -6, {}},
        {"9", -6, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(telectl::getFilters, c.arguments), c.code) << c.arguments;
        EXPECT_EQ(lines_, c.lines) << c.arguments;
    }
}

TEST_F(FilterCommandsTest, FilterListsThatDoNotAddUp) {
    // The first call reports two ids, the second one, so the command refuses rather than pairing
    // ids and names.
    fakeHost_.lists[0].secondCount = 1;  // the host changed its mind between the two calls
    EXPECT_EQ(run(telectl::getFilters, "0"), -6);
    EXPECT_TRUE(lines_.empty());

    fakeHost_.lists[2].names = "A|B|C|D";  // more names than ids: one line per id
    EXPECT_EQ(run(telectl::getFilters, "2"), 0);
    EXPECT_EQ(lines_, (Lines{"30=A", "31=B", "32=C"}));

    // The empty name between the two bars is not counted, so two names give two lines.
    fakeHost_.lists[2].names = "A||B";  // fewer names than ids: one line per name
    EXPECT_EQ(run(telectl::getFilters, "2"), 0);
    EXPECT_EQ(lines_, (Lines{"30=A", "31=B"}));

    // An empty list is success with no line.
    fakeHost_.lists[2] = {{}, ""};
    EXPECT_EQ(run(telectl::getFilters, "2"), 0);
    EXPECT_TRUE(lines_.empty());
}

class FilterParamsTest : public FilterCommandsTest {
protected:
    void SetUp() override {
        FilterCommandsTest::SetUp();
        // Type 42 is a code the commands do not know.
        fakeHost_.params[7] = {
            {host::kDouble, 1, "Gain", "gain factor", bytesOf({1.5})},
            {host::kI32, 3, "Window", "w", bytesOf<std::int32_t>({1, -2, 3})},
            {host::kString, 1, "Label", "", {'d', 'a', 'r', 'k', 0}},
            {42, 1, "Odd", "odd type", bytesOf<std::int32_t>({1})},
        };
    }
};

TEST_F(FilterParamsTest, ValueLinesAndInfoLines) {
    EXPECT_EQ(run(telectl::getFilterParams, "7"), 0);
    // Numeric values end with a blank after each element, the string value does not, and the
    // unknown type has an empty value.
    EXPECT_EQ(lines_, (Lines{"0=Gain=1.5 ", "1=Window=1 -2 3 ", "2=Label=dark", "3=Odd="}));

    EXPECT_EQ(run(telectl::getFilterParams, "7 info"), 0);
    EXPECT_EQ(lines_, (Lines{"0=Gain|DOUBLE|1|gain factor|1.5 ", "1=Window|I32|3|w|1 -2 3 ", "2=Label|STRING|1||dark",
                             "3=Odd|UKNOWN|1|odd type|"}));

    EXPECT_EQ(run(telectl::getFilterParams, "7 INFO"), 0);  // any other word is the plain mode
    EXPECT_EQ(lines_[0], "0=Gain=1.5 ");
}

TEST_F(FilterParamsTest, BadIdsAndFailuresSendNothing) {
    const struct {
        const char* arguments;
        std::int32_t code;
    } cases[] = {{"", -4}, {"   ", -4}, {"1", -25}, {"0 info", -25}, {"-3", -25}, {"abc", -25}};
    for (const auto& c : cases) {
        EXPECT_EQ(run(telectl::getFilterParams, c.arguments), c.code) << c.arguments;
        EXPECT_TRUE(lines_.empty());
    }
    EXPECT_EQ(fakeHost_.paramQueries, 0);

    EXPECT_EQ(run(telectl::getFilterParams, "8"), -25);  // the host knows no filter 8

    // Parameters 0 and 1 are read before parameter 2 fails, yet no line is sent, so lines go out
    // only when every parameter has been read.
    fakeHost_.failAtParam = 2;
    EXPECT_EQ(run(telectl::getFilterParams, "7 info"), -25);
    EXPECT_TRUE(lines_.empty());
}

TEST_F(FilterParamsTest, ValueBufferGrowsToWhatTheHostNeeds) {
    std::vector<std::uint16_t> large(1000);
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint16_t>(i + 1);
    std::vector<std::uint8_t> bytes(2000);
    std::memcpy(bytes.data(), large.data(), bytes.size());
    // 1000 elements of two bytes need 2000 bytes, more than the first buffer offered.
    fakeHost_.params[9] = {{host::kU16, 1000, "Table", "", bytes},
                           {host::kI32, 1, "After", "", bytesOf<std::int32_t>({5})}};

    EXPECT_EQ(run(telectl::getFilterParams, "9"), 0);
    // Asked with 1024 bytes, again with the 2000 the host needs; the larger buffer serves the next parameter.
    EXPECT_EQ(fakeHost_.sizesOffered, (std::vector<std::int32_t>{1024, 2000, 2000}));
    ASSERT_EQ(lines_.size(), 2u);
    EXPECT_EQ(lines_[0].rfind("0=Table=1 2 3 4 5 ", 0), 0u);
    // 512 bytes leave 511 characters and a terminator.
    EXPECT_EQ(lines_[0].size(), std::string("0=Table=").size() + 511);  // value text cut at its 512-byte buffer
    EXPECT_EQ(lines_[1], "1=After=5 ");
}

TEST_F(FilterParamsTest, CountsBeyondTheBufferAreNotRead) {
    // The record claims far more elements than the 8 bytes the host reports and copies.
    fakeHost_.params[9] = {{host::kDouble, 100000, "Big", "", bytesOf({2.5})},
                           {host::kChar, 5000, "Text", "", {'h', 'i'}}};
    EXPECT_EQ(run(telectl::getFilterParams, "9"), 0);
    ASSERT_EQ(lines_.size(), 2u);
    // Elements beyond the 8 bytes the host copied come out as zeros, and the char text ends at its
    // first zero byte.
    EXPECT_EQ(lines_[0].rfind("0=Big=2.5 0 0 ", 0), 0u);
    EXPECT_EQ(lines_[1], "1=Text=hi");
}

class SetFilterParamTest : public FilterCommandsTest {
protected:
    void SetUp() override {
        FilterCommandsTest::SetUp();
        // Empty values: these tests only check what setFilterParam sends.
        fakeHost_.params[5] = {
            {host::kI32, 1, "Level", "", {}},
            {host::kChar, 8, "Tag", "", {}},
            {host::kDouble, 2, "Range", "", {}},
            {42, 1, "Odd", "", {}},
        };
    }
};

TEST_F(SetFilterParamTest, ConvertsTheValueToTheParameterType) {
    const struct {
        const char* arguments;
        std::int32_t index;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"5 0 42 ignored", 0, bytesOf<std::int32_t>({42})},
        {"5 1 \"a b\"", 1, {'a', ' ', 'b', 0, 0, 0, 0, 0}},
        {"5 1 longer-than-eight", 1, {'l', 'o', 'n', 'g', 'e', 'r', '-', 't'}},
        {"5 2 \"1.5 -2e3\"", 2, bytesOf({1.5, -2e3})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(telectl::setFilterParam, c.arguments), 0) << c.arguments;
        EXPECT_EQ(fakeHost_.setFilter, 5);
        EXPECT_EQ(fakeHost_.setIndex, c.index);
        EXPECT_EQ(fakeHost_.setBytes, c.bytes) << c.arguments;
        EXPECT_TRUE(lines_.empty());
    }
}

TEST_F(SetFilterParamTest, Refusals) {
    const struct {
        const char* arguments;
        std::int32_t code;
    } cases[] = {
        {"", -4},
        {"5", -4},
        {"5 1", -11},
        {"x 1 2", -25},
        {"5 y 2", -24},
        {"0 1 2", -25},
        {"5 -1 2", -24},   // -1 would ask for the parameter count
        {"5 9 2", -24},    // the host knows no parameter 9
        {"8 0 2", -24},    // nor any of filter 8
        {"5 3 1", -12},    // a type that cannot be converted
        {"5 0 abc", -12},  // a value that cannot be read
        {"5 2 1.5", -12},  // one number for two elements
        {"5 2 \"1.5 2", -11},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(telectl::setFilterParam, c.arguments), c.code) << c.arguments;
        EXPECT_TRUE(lines_.empty());
    }
    // No refusal reaches the host's set call.
    EXPECT_EQ(fakeHost_.setCalls, 0);

    fakeHost_.setFails = true;
    // A failing host set counts as a value that cannot be set.
    EXPECT_EQ(run(telectl::setFilterParam, "5 0 1"), -12);
    EXPECT_EQ(fakeHost_.setCalls, 1);
}

}  // namespace
