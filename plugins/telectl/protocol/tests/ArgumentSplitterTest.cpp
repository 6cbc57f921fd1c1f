/*
 * Table tests for splitTokens and splitArguments. Each case gives the input text, the set of
 * delimiter characters and the pieces expected.
 */
#include <gtest/gtest.h>

#include "plugins/telectl/protocol/ArgumentSplitter.h"

namespace telectl {
namespace {

using Pieces = std::vector<std::string>;

TEST(ArgumentSplitterTest, SplitTokens) {
    struct Case {
        const char* text;
        const char* delimiters;
        Pieces expected;
    };
    const Case cases[] = {
        {"a b", " ", {"a", "b"}}, {"  a   b  ", " ", {"a", "b"}},    {"", " ", {}},
        {"   ", " ", {}},         {"a,b;;c", ",;", {"a", "b", "c"}}, {"a b", "", {"a b"}},
    };
    // splitTokens never yields an empty piece: runs of delimiters and leading or trailing
    // delimiters are dropped, and an empty delimiter set returns the whole text as one piece.
    for (const Case& c : cases) EXPECT_EQ(splitTokens(c.text, c.delimiters), c.expected) << c.text;
}

TEST(ArgumentSplitterTest, SplitArguments) {
    struct Case {
        const char* text;
        const char* delimiters;
        Pieces expected;
    };
    // splitArguments keeps an empty piece between two delimiters and trims blanks around pieces.
    // Quoted text becomes one piece, its delimiter runs collapse, and an unclosed quoted tail is
    // dropped.
    const Case cases[] = {
        {"3 2 \"a   b\"", " ", {"3", "2", "a b"}},
        {"1, ,3", ",", {"1", "", "3"}},
        {"a \"b c", " ", {"a"}},
        {"\"one\"", " ", {"one"}},
        {"x, \"a , b \" ,y", ",", {"x", "a ,b ", "y"}},  // the closing piece loses its leading blanks
        {" a , b ", ",", {"a", "b"}},
        {"\"a\" \"b c\" d", " ", {"a", "b c", "d"}},
        {"\"\"", " ", {""}},
        // A lone quote opens a quoted argument and a later lone quote closes it.
        {"x \" a b \" y", " ", {"x", " a b ", "y"}},
        {"x \"", " ", {"x"}},
        {"\" ,a\"", ",", {" ,a"}},
    };
    for (const Case& c : cases) EXPECT_EQ(splitArguments(c.text, c.delimiters), c.expected) << c.text;
}

}  // namespace
}  // namespace telectl
