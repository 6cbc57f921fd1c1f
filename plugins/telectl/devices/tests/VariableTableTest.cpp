// The variable table on its own, without a host: what an assignment stores, whether it changed anything, which
// action must follow, and the value put back by undo.
#include <gtest/gtest.h>

#include <string>

#include "plugins/telectl/devices/VariableTable.h"

namespace telectl {
namespace {

// The storage the table's entries point into; the defaults are the values before each assignment
// and what undo must put back.
struct Values {
    int32_t flag = 0;
    int32_t count = 1;
    int32_t small = 0;  // I16, kept in 32 bits
    uint16_t dac = 100;
    double time = 0.5;
    std::string text = "old";
};

class VariableTableTest : public ::testing::Test {
protected:
    VariableTableTest() {
        add("BOOL", kTypeBool, &values_.flag, {ChangeAction::SendBlock, BlockId::AcqRepeat});
        add("I32", kTypeI32, &values_.count, {ChangeAction::SendBlock, BlockId::AcqPars});
        add("I16", kTypeI16, &values_.small, {});
        // Only this entry has a maximum: 255 passes, 256 is refused.
        add("U16", kTypeU16, &values_.dac, {ChangeAction::SaveDacs}, 255);
        add("DOUBLE", kTypeDouble, &values_.time, {ChangeAction::SendBlock, BlockId::ImgRanges});
        add("STRING", kTypeString, &values_.text, {ChangeAction::SaveConstants});
        // UCHAR and STRING share the same string, and BYTE shares the I32's integer.
        add("UCHAR", kTypeUChar, &values_.text, {ChangeAction::SendBlock, BlockId::RawOutput});
        add("BYTE", kTypeByte, &values_.count, {});
        // An entry of unknown type and without storage: an assignment to it fails as if the name
        // were not there.
        add("HW_Item", kTypeUnknown, nullptr, {});
    }

    // Builds a variable with the given change action and registers it; the maximum defaults to 0.
    void add(const char* name, int32_t type, void* location, ChangeAction change, double maximum = 0.0) {
        DeviceVariable v;
        v.type = type;
        v.location = location;
        v.change = change;
        v.maximum = maximum;
        table_.add(name, v);
    }

    // Gives "<error>" for a name not in the table or a value that cannot be formatted, so the
    // cases can compare a single string.
    std::string value(const char* name) {
        std::string out;
        const DeviceVariable* v = table_.find(name);
        if (v == nullptr || VariableTable::format(*v, out) != 0) return "<error>";
        return out;
    }

    Values values_;
    VariableTable table_;
};

TEST_F(VariableTableTest, Assignments) {
    struct Case {
        const char* name;
        const char* text;
        int32_t error;
        bool changed;
        const char* shown;  // the value text afterwards
    };
    // Leading blanks and trailing junk in numbers are accepted (" 12x" gives 12); "-1" for I32 is
    // stored and shown as 4294967295, while 4294967296 does not fit in 32 bits and is refused.
    const Case cases[] = {
        {"BOOL", "TRUE", 0, true, "TRUE"},     {"BOOL", "true", 0, true, "TRUE"},
        {"BOOL", "yes", 0, true, "TRUE"},      {"BOOL", "on", -12, false, "FALSE"},  // any other word is refused
        {"BOOL", "FALSE", 0, false, "FALSE"},  {"I32", "1", 0, false, "1"},
        {"I32", " 12x", 0, true, "12"},        {"I32", "-1", 0, true, "4294967295"},
        {"I32", "abc", -12, false, "1"},       {"I32", "4294967296", -12, false, "1"},
        {"I16", "-5", 0, true, "-5"},          {"I16", "x", -12, false, "0"},
        {"U16", "255", 0, true, "255"},        {"U16", "256", -12, false, "100"},  // beyond the DAC's maximum
        {"U16", "-1", -12, false, "100"},      {"U16", "100", 0, false, "100"},
        {"DOUBLE", "0.5", 0, false, "0.5"},    {"DOUBLE", "2.5e-3", 0, true, "0.0025"},
        {"DOUBLE", "none", -12, false, "0.5"}, {"STRING", "old", 0, false, "old"},
        {"STRING", "new", 0, true, "new"},     {"UCHAR", "C:\\a b.txt", 0, true, "C:\\a b.txt"},
        {"BYTE", "1", -10, false, "<error>"},  {"HW_Item", "1", -10, false, "<error>"},
        {"Nope", "1", -10, false, "<error>"},
    };
    for (const Case& c : cases) {
        Values fresh;
        // Every case starts from the defaults, so "changed" compares against them and an earlier
        // case's value never leaks in.
        values_ = fresh;
        const Assignment a = table_.assign(c.name, c.text);
        EXPECT_EQ(a.error, c.error) << c.name << " = " << c.text;
        EXPECT_EQ(a.changed, c.changed) << c.name << " = " << c.text;
        EXPECT_EQ(value(c.name), c.shown) << c.name << " = " << c.text;
        if (c.error == 0) {
            // A successful assignment carries the variable's own change action, which tells the
            // caller what has to follow.
            EXPECT_EQ(a.change, table_.find(c.name)->change) << c.name;
        }
    }
}

TEST_F(VariableTableTest, UndoPutsBackTheReplacedValue) {
    const struct {
        const char* name;
        const char* text;
        const char* before;
    } cases[] = {
        {"BOOL", "TRUE", "FALSE"}, {"I32", "7", "1"},      {"U16", "200", "100"},
        {"DOUBLE", "0.07", "0.5"}, {"STRING", "x", "old"}, {"I16", "3", "0"},
    };
    // The cases are not reset in between, so every name appears only once and its "before" is the
    // default.
    for (const auto& c : cases) {
        const Assignment a = table_.assign(c.name, c.text);
        ASSERT_TRUE(a.changed) << c.name;
        EXPECT_NE(value(c.name), c.before) << c.name;
        VariableTable::undo(a);
        EXPECT_EQ(value(c.name), c.before) << c.name;
    }
    // An assignment that changed nothing or failed puts nothing back.
    values_.count = 9;
    // The failed assignment is made while the value is 9; undo must not write that 9 back over the
    // later 10.
    const Assignment failed = table_.assign("I32", "abc");
    values_.count = 10;
    VariableTable::undo(failed);
    EXPECT_EQ(values_.count, 10);
}

TEST_F(VariableTableTest, ReplacingKeepsOneEntryAndListsByteWise) {
    // Adding a name that is already there replaces its entry: the location now points at the other
    // field.
    add("I32", kTypeI32, &values_.small, {});
    EXPECT_EQ(table_.find("I32")->location, &values_.small);
    std::string names;
    for (const auto& [name, v] : table_.entries()) names += name + " ";
    // Names come in byte order, so capitals come first and "U16" precedes "UCHAR", since '1' sorts
    // before 'C'.
    EXPECT_EQ(names, "BOOL BYTE DOUBLE HW_Item I16 I32 STRING U16 UCHAR ");
}

}  // namespace
}  // namespace telectl
