/*
 * Tests the path from named, typed parameter values to an Equalization's fields. Values are set on
 * an EqParameters and copied in by setParameters. The kEqParameters table maps each name to a
 * member pointer and an initial value, and findEqParameter looks names up in it. The tests also
 * cover the registry of Equalization objects keyed by device id, and the helpers that pack
 * active-low trim fields into pixel configuration bytes.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <variant>

#include "jplugins/lib/trimlib/EqParameters.h"
#include "jplugins/lib/trimlib/EqRegistry.h"
#include "jplugins/lib/trimlib/Equalization.h"
#include "jplugins/lib/trimlib/PixelConfig.h"

namespace trimlib {
namespace {

// Each of the 25 names is set once. The uint8_t names land in bool members, so 0 and 1 read back
// as false and true.
TEST(Parameters, AllTwentyFiveAreStored) {
    Equalization eq(3);
    EqParameters p;
    p.set<std::int32_t>("thresholdSelect", 1);
    p.set<std::int32_t>("acqMode", 1);
    p.set<std::uint8_t>("initialScans", 0);
    p.set<std::uint8_t>("optimizeSavedMask", 1);
    p.set<std::int32_t>("optDacPixel", 17);
    p.set<std::uint8_t>("optDacPixelEnabled", 0);
    p.set<std::int32_t>("spacing", 3);
    p.set<std::int32_t>("thresholdLevel", 12);
    p.set<std::uint8_t>("fixEqTarget", 0);
    p.set<std::int32_t>("fixEqTargetVal", 14);
    p.set<std::uint8_t>("optimizeTHRN", 0);
    p.set<std::uint8_t>("optimizeDacPixel", 0);
    p.set<std::uint8_t>("useTP", 1);
    p.set<std::uint8_t>("fineTunning", 0);
    p.set<std::int32_t>("loopCount", 2);
    p.set<std::int32_t>("maxMaskedPixels", 33);
    p.set<std::uint8_t>("saveMask", 0);
    p.set<std::uint8_t>("optimizeLoadedMask", 1);
    p.set<std::uint8_t>("highGainMode", 0);
    p.set<double>("tpPeriod", 0.5);
    p.set<double>("tpHeight1", 3.5);
    p.set<double>("tpHeight2", 4.5);
    p.set<std::int32_t>("tpCount", 999);
    p.set<double>("acqTime", 0.25);
    p.set<std::int32_t>("counter", 1);
    eq.setParameters(p);
    EXPECT_EQ(eq.thresholdSelect, 1);
    EXPECT_EQ(eq.acqMode, 1);
    EXPECT_FALSE(eq.initialScans);
    EXPECT_TRUE(eq.optimizeSavedMask);
    EXPECT_EQ(eq.optDacPixel, 17);
    EXPECT_FALSE(eq.optDacPixelEnabled);
    EXPECT_EQ(eq.spacing, 3);
    EXPECT_EQ(eq.thresholdLevel, 12);
    EXPECT_FALSE(eq.fixEqTarget);
    EXPECT_EQ(eq.fixEqTargetVal, 14);
    EXPECT_FALSE(eq.optimizeTHRN);
    EXPECT_FALSE(eq.optimizeDacPixel);
    EXPECT_TRUE(eq.useTP);
    EXPECT_FALSE(eq.fineTunning);
    EXPECT_EQ(eq.loopCount, 2);
    EXPECT_EQ(eq.maxMaskedPixels, 33);
    EXPECT_FALSE(eq.saveMask);
    EXPECT_TRUE(eq.optimizeLoadedMask);
    EXPECT_FALSE(eq.highGainMode);
    EXPECT_EQ(eq.tpPeriod, 0.5);
    EXPECT_EQ(eq.tpHeight1, 3.5);
    EXPECT_EQ(eq.tpHeight2, 4.5);
    EXPECT_EQ(&eq.tpHeight2, &eq.tpHeight1 + 1);  // handed to the host as a pair
    EXPECT_EQ(eq.tpCount, 999);
    EXPECT_EQ(eq.acqTime, 0.25);
    EXPECT_EQ(eq.counter, 1);
}

TEST(Parameters, TheTableNamesEachMemberOnceAndANewObjectHoldsTheInitialValues) {
    const Equalization eq(3);
    for (std::size_t i = 0; i < kEqParameterCount; ++i) {
        const EqParameter& row = kEqParameters[i];
        SCOPED_TRACE(row.name);
        // The lookup must return this row itself, so no earlier row can share its name.
        EXPECT_EQ(findEqParameter(row.name), &row);
        // Pairwise check over every later row: no two names may write the same member.
        for (std::size_t j = i + 1; j < kEqParameterCount; ++j) EXPECT_NE(row.member, kEqParameters[j].member);
        // std::visit reads the member through its variant pointer as a double, so int, bool and
        // double members all compare against the table's single initial column.
        const double held = std::visit([&](auto member) { return static_cast<double>(eq.*member); }, row.member);
        EXPECT_EQ(held, row.initial);
    }
    // The documented initial values of a few, so that the table itself cannot drift unnoticed.
    EXPECT_EQ(eq.spacing, 1);
    EXPECT_EQ(eq.thresholdLevel, 10);
    EXPECT_EQ(eq.loopCount, 6);
    EXPECT_EQ(eq.tpPeriod, 0.00001);
    EXPECT_TRUE(eq.highGainMode);
    EXPECT_FALSE(eq.optimizeLoadedMask);
}

TEST(Parameters, OnlyOneIsTrueAndSpacingKeepsItsLow16Bits) {
    Equalization eq(3);
    EqParameters p;
    // Only exactly 1 converts to true; 2 and 255 both read back false.
    p.set<std::uint8_t>("useTP", 2);
    p.set<std::uint8_t>("highGainMode", 255);
    // 65537 is 0x10001, and keeping the low 16 bits leaves 1.
    p.set<std::int32_t>("spacing", 65537);
    eq.setParameters(p);
    EXPECT_FALSE(eq.useTP);
    EXPECT_FALSE(eq.highGainMode);
    EXPECT_EQ(eq.spacing, 1);
}

TEST(Parameters, ANameOrTypeNotInTheTableIsRefused) {
    EqParameters p;
    EXPECT_THROW(p.set<std::int32_t>("noSuchParameter", 1), std::out_of_range);
    // A known name given the wrong type throws invalid_argument and leaves the stored value alone,
    // as the next line checks.
    EXPECT_THROW(p.set<double>("spacing", 1.0), std::invalid_argument);
    EXPECT_EQ(p.get<std::int32_t>("spacing"), 1);
}

TEST(Registry, CreateReplacesFreeRemovesAndUnknownIdsAreHarmless) {
    // The registry is shared state, so sizes are compared with the count found on entry.
    const std::size_t before = eqRegistry::size();
    EXPECT_EQ(eqRegistry::create(41), 0);
    Equalization* first = eqRegistry::find(41);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->deviceId, 41);
    EXPECT_EQ(first->spacing, 1);
    EXPECT_EQ(first->thresholdLevel, 10);
    // Creating an id that already exists still returns 0, and the size grows by one only.
    EXPECT_EQ(eqRegistry::create(41), 0);
    EXPECT_EQ(eqRegistry::size(), before + 1);
    EXPECT_EQ(eqRegistry::free(41), 0);
    EXPECT_EQ(eqRegistry::find(41), nullptr);
    // Freeing an id that is no longer present also returns 0.
    EXPECT_EQ(eqRegistry::free(41), 0);
    EXPECT_EQ(eqRegistry::size(), before);
}

TEST(PixelConfig, TrimFieldsAreActiveLowInTheirOwnBits) {
    // Bits 0..2 of byte 0 and bits 5..7 of byte 1 lie outside both fields. They start set so that
    // both bytes read 0xFF once the fields are all ones.
    std::uint8_t cfg[4] = {0x07, 0xE0, 0x00, 0x00};
    // THL: bits 3..7 of byte 0; THH: bits 0..4 of byte 1. Other bits untouched.
    pixel::setTrimField(cfg, 0, 0, pixel::kTrimAllOnes);
    pixel::setTrimField(cfg, 0, 1, pixel::kTrimAllOnes);
    EXPECT_EQ(cfg[0], 0xFF);
    EXPECT_EQ(cfg[1], 0xFF);
    pixel::setAdjustment(cfg, 0, 0, 5);  // stored 15 - 5 = 10, THRN bit kept (off)
    // The five-bit field is 0x10 for THRN, set here because the bit is active-low (off), plus the
    // stored 10 in the low four bits.
    EXPECT_EQ(cfg[0] >> 3, 0x10 | 10);
    EXPECT_EQ(pixel::adjustment(cfg, 0, 0), 5);
    pixel::setThrn(cfg, 0, 0, true);
    // Turning THRN on clears bit 4, leaving only the stored 10.
    EXPECT_EQ(cfg[0] >> 3, 10);
    EXPECT_TRUE(pixel::thrnOn(cfg, 0, 0));
    pixel::setAdjustment(cfg, 0, 1, 15);
    pixel::setThrn(cfg, 0, 1, true);
    EXPECT_EQ(cfg[1], 0xE0);  // adjustment 15 with THRN on: all five bits 0
    // Byte 0's bits outside the field survive the writes to pixel 0's THH field.
    EXPECT_EQ(cfg[0] & 0x07, 0x07);
}

}  // namespace
}  // namespace trimlib
