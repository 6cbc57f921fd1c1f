#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "jplugins/lib/trimlib/EdgeStats.h"

namespace trimlib {
namespace {

std::vector<std::uint32_t> mapOf(std::initializer_list<std::uint32_t> head, std::uint32_t rest) {
    std::vector<std::uint32_t> m(kPixels, rest);
    std::size_t i = 0;
    for (auto v : head) m[i++] = v;
    return m;
}

TEST(EdgeStats, MeanAndSpreadUseOnlyValidEdges) {
    // 0, 511 and the wrapped differences above it are no edges.
    auto m = mapOf({10, 20, 30, 0, 511, 4294967295u, 600}, 511);
    EXPECT_DOUBLE_EQ(edgeMean(m.data()), 20.0);
    EXPECT_DOUBLE_EQ(edgeRms(m.data(), 20.0), std::sqrt(200.0 / 3.0));  // population spread
    m[0] = 510;
    m[1] = 1;
    EXPECT_DOUBLE_EQ(edgeMean(m.data()), (510.0 + 1.0 + 30.0) / 3.0);
}

TEST(EdgeStats, AMapWithoutValidEdgesGivesZeroNotNaN) {
    auto m = mapOf({0, 0}, 511);
    EXPECT_EQ(edgeMean(m.data()), 0.0);
    EXPECT_EQ(edgeRms(m.data(), 0.0), 0.0);
}

TEST(EdgeStats, WidthLimitLeavesAboutTheBudgetAbove) {
    // 65,536 entries: 100 at 300, 50 at 200, 20 at 511 and the rest at 10.
    std::vector<std::uint32_t> m(kPixels, 10);
    for (int i = 0; i < 100; ++i) m[i] = 300;
    for (int i = 100; i < 150; ++i) m[i] = 200;
    for (int i = 150; i < 170; ++i) m[i] = 511;
    const int n = kPixels - 20;
    struct Case {
        std::int32_t maxMasked, expected;
    } cases[] = {
        {0, 510},                             // everything below 511 fits under any a >= 300
        {100, 299},                           // the 100 at 300 stay above
        {120, 199},                           // 150 must be above 199 to leave <= n - 120 at or below
        {150, 199},   {151, 10 - 1}, {n, 9},  // a below every entry still qualifies
        {n + 1, 511},                         // nothing qualifies
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxMasked);
        EXPECT_EQ(widthLimit(m.data(), c.maxMasked, 0, 511), c.expected);
    }
    EXPECT_EQ(widthLimit(m.data(), 100, 0, 250), 249);  // the search never reaches `to`
}

}  // namespace
}  // namespace trimlib
