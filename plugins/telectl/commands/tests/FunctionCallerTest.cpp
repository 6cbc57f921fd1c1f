/*
 * Tests the three commands of telectl::FunctionCaller (listFunctions, funcParams and execute)
 * against a host whose function catalogue is faked. SetUp stores three free functions in the host
 * table's words, and those functions reach the fixture's FakeCatalogue through the global pointer
 * fake. makeFunction builds the host records, and append and appendText build the exact byte
 * layouts that the caller's input and output buffers are expected to hold. run invokes a command
 * through a member pointer and collects every line the command emits into lines_, so each test
 * checks the return code, the lines and what the fake host saw.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugins/telectl/commands/FunctionCaller.h"

namespace {

// One parameter as makeFunction takes it. type is a host::k* code or any other number, such as 42
// in FuncParamsLines, to reach the unknown-type path.
struct Param {
    std::int32_t type;
    std::int32_t count;
    std::string description;
};

// The field is zeroed first, so a shorter text ends in NUL with zero bytes after it, and a longer
// text is cut to size bytes.
void copyField(char* field, std::size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size, text.size()));  // a text of the field's size has no terminator
}

// inputCount and outputCount come from the full vector sizes, but the loops fill at most eight
// places, so a record can claim more places than were written.
host::FunctionInfo makeFunction(const std::string& module, const std::string& name, const std::vector<Param>& inputs,
                                const std::vector<Param>& outputs, const std::string& description = "") {
    host::FunctionInfo info{};
    info.inputCount = static_cast<std::int32_t>(inputs.size());
    info.outputCount = static_cast<std::int32_t>(outputs.size());
    for (std::size_t i = 0; i < inputs.size() && i < 8; ++i) {
        info.inputs[i].type = inputs[i].type;
        info.inputs[i].count = inputs[i].count;
        copyField(info.inputs[i].description, sizeof info.inputs[i].description, inputs[i].description);
    }
    for (std::size_t i = 0; i < outputs.size() && i < 8; ++i) {
        info.outputs[i].type = outputs[i].type;
        info.outputs[i].count = outputs[i].count;
        copyField(info.outputs[i].description, sizeof info.outputs[i].description, outputs[i].description);
    }
    copyField(info.module, sizeof info.module, module);
    copyField(info.function, sizeof info.function, name);
    copyField(info.description, sizeof info.description, description);
    return info;
}

// A host with a function catalogue. callFunction records what it was handed and writes prepared output bytes.
struct FakeCatalogue {
    std::vector<host::FunctionInfo> functions;
    // Makes getFirstFunction fail even when entries exist, as a host reporting no first function
    // would.
    bool firstFails = false;
    // Counts both catalogue operations, so a test can prove that the arguments were checked before
    // any lookup.
    int queries = 0;
    int calls = 0;
    std::string module;
    std::string function;
    std::size_t inputBytes = 0;  // how many input bytes the host reads
    bool inputNull = false;
    bool outputNull = false;
    std::vector<std::uint8_t> inputs;
    std::vector<std::uint8_t> outputs;  // written to the output buffer
    // Returned by callFunction; execute passes it on as the command's code.
    std::int32_t result = 0;
};

// A plain function pointer in the host table carries no context, so the fake functions reach the
// catalogue through this pointer; it is valid only between SetUp and TearDown.
FakeCatalogue* fake = nullptr;

// Resets the iterator to 0 and fails with -1 on an empty catalogue or when firstFails is set;
// otherwise it copies entry 0.
std::int32_t getFirstFunction(std::intptr_t* iterator, host::FunctionInfo* info) {
    ++fake->queries;
    *iterator = 0;
    if (fake->firstFails || fake->functions.empty()) return -1;
    *info = fake->functions[0];
    return 0;
}

// Pre-increments the iterator that getFirstFunction set. With two entries, first yields index 0,
// next yields 1, and the following call reaches 2 and returns -1.
std::int32_t getNextFunction(std::intptr_t* iterator, host::FunctionInfo* info) {
    ++fake->queries;
    if (++*iterator >= static_cast<std::intptr_t>(fake->functions.size())) return -1;
    *info = fake->functions[static_cast<std::size_t>(*iterator)];
    return 0;
}

// Records both names and whether each buffer was null, copies inputBytes bytes of the inputs, and
// copies every prepared output byte into the output buffer.
std::int32_t callFunction(const char* module, const char* function, void* inputs, void* outputs) {
    ++fake->calls;
    fake->module = module;
    fake->function = function;
    fake->inputNull = inputs == nullptr;
    fake->outputNull = outputs == nullptr;
    const auto* in = static_cast<const std::uint8_t*>(inputs);
    // When inputs is null, the range is empty, so the inputs recorded by a previous call are
    // cleared.
    fake->inputs.assign(in, in + (inputs ? fake->inputBytes : 0));
    if (outputs) std::memcpy(outputs, fake->outputs.data(), fake->outputs.size());
    return fake->result;
}

// Appends the value's raw bytes in host byte order, back to back with no padding, as the caller
// lays out its buffers.
template <class T>
void append(std::vector<std::uint8_t>& bytes, T value) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof value);
}

// Appends a fixed-size, zero-padded field; a text longer than size is cut, as in copyField.
void appendText(std::vector<std::uint8_t>& bytes, const std::string& text, std::size_t size) {
    std::vector<std::uint8_t> field(size, 0);
    std::memcpy(field.data(), text.data(), std::min(size, text.size()));
    bytes.insert(bytes.end(), field.begin(), field.end());
}

class FunctionCallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake = &catalogue_;
        // table_ is value-initialised, so every slot not set here is 0, which the caller treats as
        // a missing operation (see ListFunctionsNamesEveryEntry).
        table_.words[host::kGetFirstFunction] = reinterpret_cast<host::Word>(&getFirstFunction);
        table_.words[host::kGetNextFunction] = reinterpret_cast<host::Word>(&getNextFunction);
        table_.words[host::kCallFunction] = reinterpret_cast<host::Word>(&callFunction);
    }
    void TearDown() override { fake = nullptr; }

    // All three commands share this signature. lines_ is cleared before each run, and the callback
    // stores each line and returns 0.
    std::int32_t run(std::int32_t (telectl::FunctionCaller::*command)(const host::HostView&, const std::string&,
                                                                      const std::function<int(std::string_view)>&)
                         const,
                     const std::string& arguments) {
        lines_.clear();
        return (caller_.*command)(host::HostView(&table_), arguments, [this](std::string_view line) {
            lines_.emplace_back(line);
            return 0;
        });
    }
    std::int32_t execute(const std::string& arguments) { return run(&telectl::FunctionCaller::execute, arguments); }
    std::int32_t funcParams(const std::string& arguments) {
        return run(&telectl::FunctionCaller::funcParams, arguments);
    }
    // listFunctions takes no arguments; the text passed here must not matter.
    std::int32_t listFunctions() { return run(&telectl::FunctionCaller::listFunctions, "ignored"); }

    FakeCatalogue catalogue_;
    host::HostTable table_{};
    telectl::FunctionCaller caller_;
    std::vector<std::string> lines_;
};

using Lines = std::vector<std::string>;

// One "module.function" line per entry, in catalogue order.
TEST_F(FunctionCallerTest, ListFunctionsNamesEveryEntry) {
    catalogue_.functions = {makeFunction("dtx", "GetFrame", {}, {}), makeFunction("calc", "Sum", {}, {})};
    EXPECT_EQ(listFunctions(), 0);
    EXPECT_EQ(lines_, (Lines{"dtx.GetFrame", "calc.Sum"}));

    // A host that reports no first function has an empty catalogue, as has a table without the operation.
    catalogue_.firstFails = true;
    EXPECT_EQ(listFunctions(), 0);
    EXPECT_TRUE(lines_.empty());
    // Zeroing the word removes the operation from the table, and the command still succeeds with
    // no lines.
    table_.words[host::kGetFirstFunction] = 0;
    EXPECT_EQ(listFunctions(), 0);
    EXPECT_TRUE(lines_.empty());
}

// The 32-character names fill their fields, and the 128- and 140-character texts fill theirs, so
// none of them is NUL-terminated.
TEST_F(FunctionCallerTest, NamesFillingTheirFieldsAreReadWithinThem) {
    const std::string module(32, 'm');
    const std::string function(32, 'f');
    catalogue_.functions = {
        makeFunction(module, function, {{host::kI32, 1, std::string(128, 'p')}}, {}, std::string(140, 'd'))};

    EXPECT_EQ(listFunctions(), 0);
    EXPECT_EQ(lines_, (Lines{module + "." + function}));

    EXPECT_EQ(funcParams(module + "." + function), 0);
    // A funcParams line has the form "I|O <count>x <TYPE> <description>"; the function's
    // description comes first, on its own line.
    EXPECT_EQ(lines_, (Lines{std::string(140, 'd'), "I 1x I32 " + std::string(128, 'p')}));
}

TEST_F(FunctionCallerTest, FuncParamsLines) {
    catalogue_.functions = {
        makeFunction("calc", "Sum", {}, {}),
        makeFunction("calc", "thr", {{host::kDouble, 1, "thr"}, {42, 2, "odd"}}, {{host::kU16, 25, "dacs"}},
                     "threshold"),
        makeFunction("a", "b.c", {}, {{host::kString, 1, ""}}, "dotted"),
    };
    EXPECT_EQ(funcParams("calc.thr"), 0);
    // The unknown type 42 prints as UKNOWN, as spelt here.
    EXPECT_EQ(lines_, (Lines{"threshold", "I 1x DOUBLE thr", "I 2x UKNOWN odd", "O 25x U16 dacs"}));

    // Everything after the first point is the function name.
    EXPECT_EQ(funcParams("a.b.c"), 0);
    EXPECT_EQ(lines_, (Lines{"dotted", "O 1x STRING "}));

    const struct {
        const char* arguments;
        std::int32_t code;
    } failures[] = {{"calcthr", -18}, {"", -18}, {"calc.th", -17}, {"calc.thr ", -17}, {"Calc.thr", -17}};
    for (const auto& f : failures) {
        EXPECT_EQ(funcParams(f.arguments), f.code) << f.arguments;
        EXPECT_TRUE(lines_.empty()) << f.arguments;
    }
}

TEST_F(FunctionCallerTest, ExecuteSpacesElementsAndReturnsTheHostResult) {
    catalogue_.functions = {
        makeFunction("x", "other", {}, {}),
        makeFunction("m", "f", {{host::kI32, 1, "a"}, {host::kI32, 1, "b"}}, {{host::kI32, 3, "r"}})};
    // Two I32 inputs packed back to back make 8 bytes, 1 and then 2.
    catalogue_.inputBytes = 8;
    for (std::int32_t v : {7, -8, 9}) append(catalogue_.outputs, v);

    // The lookup walks past the first entry "x.other" to reach "m.f".
    EXPECT_EQ(execute("m.f(1,2)"), 0);
    EXPECT_EQ(catalogue_.module, "m");
    EXPECT_EQ(catalogue_.function, "f");
    std::vector<std::uint8_t> expected;
    append<std::int32_t>(expected, 1);
    append<std::int32_t>(expected, 2);
    EXPECT_EQ(catalogue_.inputs, expected);
    // Each element is printed with a trailing space, and elements are separated by one more space,
    // so 7, -8 and 9 give "7  -8  9 ".
    EXPECT_EQ(lines_, (Lines{"7  -8  9 "}));

    // The output lines go out whatever the host answers; its result becomes the command's code.
    catalogue_.result = 17;
    EXPECT_EQ(execute("m.f(1,2)"), 17);
    EXPECT_EQ(lines_, (Lines{"7  -8  9 "}));
}

TEST_F(FunctionCallerTest, MalformedCallsAreRefusedWithoutAskingTheHost) {
    catalogue_.functions = {makeFunction("m", "f", {}, {})};
    // Each text lacks the point, a parenthesis, or has them in the wrong order, and each is
    // refused with -18.
    for (const char* arguments : {"mf(1,2)", "m.f1,2)", "m.f(1,2", "m.f", "", "m.f)1("}) {
        EXPECT_EQ(execute(arguments), -18) << arguments;
        EXPECT_TRUE(lines_.empty()) << arguments;
    }
    // Zero queries shows that the syntax is checked before the catalogue is searched.
    EXPECT_EQ(catalogue_.queries, 0);
    EXPECT_EQ(catalogue_.calls, 0);
}

TEST_F(FunctionCallerTest, UnknownFunctionsAreNotCalled) {
    catalogue_.functions = {makeFunction("m", "f", {}, {{host::kI32, 1, "r"}})};
    // Each text names no catalogue entry exactly: a different name or case, a space before "(",
    // extra letters or a leading space.
    for (const char* arguments : {"m.g()", "M.f()", "m.f ()", "m.fx()", " m.f()"}) {
        EXPECT_EQ(execute(arguments), -17) << arguments;
        EXPECT_TRUE(lines_.empty()) << arguments;
    }
    EXPECT_EQ(catalogue_.calls, 0);
    catalogue_.functions.clear();
    EXPECT_EQ(execute("m.f()"), -17);
}

// Only the first element of each place takes an argument, so "xyz" puts only 'x' into the four
// CHAR bytes, "hello" puts only 'h' into the eight STRING bytes, and the two later U16 elements
// stay 0.
TEST_F(FunctionCallerTest, ArgumentsFillTheFirstElementOfEachInput) {
    // I32, DOUBLE, CHAR x4, STRING x2 (8 bytes), U16 x3: 30 bytes back to back.
    catalogue_.functions = {makeFunction("m", "g",
                                         {{host::kI32, 1, ""},
                                          {host::kDouble, 1, ""},
                                          {host::kChar, 4, ""},
                                          {host::kString, 2, ""},
                                          {host::kU16, 3, ""}},
                                         {})};
    // 4 + 8 + 4 + 8 + 6 = 30 bytes.
    catalogue_.inputBytes = 30;

    auto inputs = [](std::int32_t i, double d, const std::string& chars, const std::string& text, std::uint16_t u) {
        std::vector<std::uint8_t> bytes;
        append(bytes, i);
        append(bytes, d);
        appendText(bytes, chars, 4);
        appendText(bytes, text, 8);
        append(bytes, u);
        append<std::uint16_t>(bytes, 0);
        append<std::uint16_t>(bytes, 0);
        return bytes;
    };
    // Spaces around numbers are accepted ("2.5 "), quotes keep a comma inside one argument, and
    // 70000 wraps to the U16 value 4464.
    const struct {
        const char* arguments;
        std::vector<std::uint8_t> inputs;
    } cases[] = {
        {"m.g(5,2.5,xyz,hello,7)", inputs(5, 2.5, "x", "h", 7)},
        {"m.g(5, 2.5 ,xyz,hello,7)x", inputs(5, 2.5, "x", "h", 7)},  // text after ")" joins the last argument
        {"m.g(5)", inputs(0, 0, "", "", 0)},                         // too few: nothing converted, still called
        {"m.g()", inputs(0, 0, "", "", 0)},
        {"m.g(1,2,3,4,5,6,7)", inputs(1, 2, "3", "4", 5)},  // extra arguments are ignored
        {"m.g(abc,x,1,2,y)", inputs(0, 0, "1", "2", 0)},    // numbers that cannot be read stay 0
        {"m.g(1,2,\"x,y\",\"\",3)", inputs(1, 2, "x", "", 3)},
        {"m.g(1,2,\"x,y,z,3)", inputs(0, 0, "", "", 0)},  // an unclosed quote swallows the rest
        {"m.g(-1,1e300,\xff,\xfe,70000)", inputs(-1, 1e300, "\xff", "\xfe", static_cast<std::uint16_t>(70000))},
    };
    for (const auto& c : cases) {
        // Every case is still called with code 0, and g has no outputs, so no lines appear.
        EXPECT_EQ(execute(c.arguments), 0) << c.arguments;
        EXPECT_EQ(catalogue_.inputs, c.inputs) << c.arguments;
        EXPECT_TRUE(lines_.empty());
    }
    EXPECT_EQ(catalogue_.calls, static_cast<int>(std::size(cases)));
}

// Outputs are laid out back to back: 6 + 8 + 2 + 16 + 8 bytes are written, and the final I32 pair
// (8 bytes) is left untouched.
TEST_F(FunctionCallerTest, OutputLinesPerType) {
    catalogue_.functions = {makeFunction("m", "out", {},
                                         {{host::kChar, 6, ""},
                                          {host::kString, 2, ""},
                                          {host::kUChar, 2, ""},
                                          {host::kDouble, 2, ""},
                                          {host::kBool, 2, ""},
                                          {host::kI32, 2, ""},
                                          {host::kI32, 0, ""}})};
    // The host writes the first five outputs; the I32 pair stays as handed over.
    std::vector<std::uint8_t>& out = catalogue_.outputs;
    appendText(out, "ab", 6);
    appendText(out, "abcdefgh", 8);  // no terminator within its place
    appendText(out, "AB", 2);
    append(out, 0.5);
    append(out, 1.5);
    append<std::int32_t>(out, 1);
    append<std::int32_t>(out, 0);

    EXPECT_EQ(execute("m.out()"), 0);
    // m.out has no inputs, so the input buffer is null.
    EXPECT_TRUE(catalogue_.inputNull);
    // CHAR prints as text up to its NUL, UCHAR prints its characters spaced, BOOL prints
    // TRUE/FALSE, the unwritten I32 pair prints "0  0 ", and a count of 0 gives an empty line.
    EXPECT_EQ(lines_, (Lines{"ab", "abcdefgh efgh", "A B", "0.5  1.5 ", "TRUE  FALSE ", "0  0 ", ""}));
}

TEST_F(FunctionCallerTest, NoParametersMeansNullBuffers) {
    catalogue_.functions = {makeFunction("m", "none", {}, {})};
    catalogue_.result = -3;
    // Without parameters, both buffers are null, the arguments are ignored, and the host's -3 is
    // returned.
    EXPECT_EQ(execute("m.none(1,2)"), -3);
    EXPECT_EQ(catalogue_.calls, 1);
    EXPECT_TRUE(catalogue_.inputNull);
    EXPECT_TRUE(catalogue_.outputNull);
    EXPECT_TRUE(lines_.empty());
}

TEST_F(FunctionCallerTest, OversizedAndOddHostRecordsStayWithinTheirBuffers) {
    host::FunctionInfo info = makeFunction("m", "bad", {}, {});
    info.inputCount = 1000;
    info.outputCount = 50;
    // Every place starts as one I32, and the places set below then get a zero, negative or unknown
    // count or type.
    for (auto& p : info.inputs) p = {host::kI32, 1, {}};
    for (auto& p : info.outputs) p = {host::kI32, 1, {}};
    // A place without room for an element must not take an argument, wherever it lies.
    info.inputs[6] = {host::kI32, 0, {}};
    info.inputs[7] = {host::kI32, -3, {}};
    info.inputs[5] = {99, 4, {}};
    info.outputs[5] = {-1, 1, {}};
    info.outputs[6] = {99, 3, {}};
    info.outputs[7] = {host::kDouble, -5, {}};
    catalogue_.functions = {info};
    // Places 0 to 4 are plain I32s that take the arguments 1 to 5: 5 × 4 = 20 bytes.
    catalogue_.inputBytes = 5 * 4;
    for (std::int32_t v = 10; v < 15; ++v) append(catalogue_.outputs, v);

    EXPECT_EQ(execute("m.bad(1,2,3,4,5,6,7,8,9)"), 0);
    std::vector<std::uint8_t> expected;
    for (std::int32_t v = 1; v <= 5; ++v) append(expected, v);
    EXPECT_EQ(catalogue_.inputs, expected);
    // Outputs 0 to 4 print 10 to 14. Output 5 (type -1) prints "", output 6 (type 99, count 3)
    // prints "  ", and output 7 (count -5) prints "".
    EXPECT_EQ(lines_, (Lines{"10 ", "11 ", "12 ", "13 ", "14 ", "", "  ", ""}));

    // Counts cap at 8, so seven arguments are too few and nothing is converted.
    EXPECT_EQ(execute("m.bad(1,2,3,4,5,6,7)"), 0);
    // inputBytes is still 20, and all of those bytes stay zero.
    EXPECT_EQ(catalogue_.inputs, std::vector<std::uint8_t>(20, 0));

    EXPECT_EQ(funcParams("m.bad"), 0);
    // Index 6 is input 5, index 8 is input 7, and index 14 is output 5, counting after the
    // description line.
    ASSERT_EQ(lines_.size(), 17u);  // the description, 8 inputs, 8 outputs
    EXPECT_EQ(lines_[6], "I 4x UKNOWN ");
    EXPECT_EQ(lines_[8], "I -3x I32 ");
    EXPECT_EQ(lines_[14], "O 1x UKNOWN ");
}

}  // namespace
