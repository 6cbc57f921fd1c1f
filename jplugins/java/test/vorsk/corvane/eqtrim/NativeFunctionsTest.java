package vorsk.corvane.eqtrim;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import org.junit.jupiter.api.Test;

/** trimlib's native methods in a real virtual machine, where no host is needed. */
class NativeFunctionsTest {
    /** The parameter fields with {@code counter} missing. */
    static class WithoutCounter {
        public int thresholdSelect, acqMode, optDacPixel, spacing = 1, thresholdLevel, fixEqTargetVal, loopCount,
                maxMaskedPixels, tpCount;
        public boolean initialScans, optimizeSavedMask, optDacPixelEnabled, fixEqTarget, optimizeTHRN,
                optimizeDacPixel, useTP, fineTunning, saveMask, optimizeLoadedMask, highGainMode;
        public double tpPeriod, tpHeight1, tpHeight2, acqTime;
    }

    /** All fields, but {@code spacing} of the wrong type. */
    static class LongSpacing {
        public int thresholdSelect, acqMode, optDacPixel, thresholdLevel, fixEqTargetVal, loopCount, maxMaskedPixels,
                tpCount, counter;
        public long spacing = 1;
        public boolean initialScans, optimizeSavedMask, optDacPixelEnabled, fixEqTarget, optimizeTHRN,
                optimizeDacPixel, useTP, fineTunning, saveMask, optimizeLoadedMask, highGainMode;
        public double tpPeriod, tpHeight1, tpHeight2, acqTime;
    }

    @Test
    void initializeRefusesANullTable() {
        assertEquals(-1, NativeFunctions.initialize(0));
    }

    @Test
    void objectsAreCreatedAndFreedForAnyIdAndCallsWithoutOneFail() {
        assertEquals(0, NativeFunctions.freeEqClass(4711));
        assertEquals(-1, NativeFunctions.setEqParams(4711, new EqualizationParameters()));
        assertEquals(-1, NativeFunctions.startEqualization(4711));
        assertEquals(-1, NativeFunctions.abortEqualization(4711));

        assertEquals(0, NativeFunctions.createEqClass(4711));
        assertEquals(0, NativeFunctions.createEqClass(4711));
        assertEquals(0, NativeFunctions.setEqParams(4711, new EqualizationParameters()));
        assertEquals(0, NativeFunctions.abortEqualization(4711));
        assertEquals(0, NativeFunctions.freeEqClass(4711));
        assertEquals(-1, NativeFunctions.abortEqualization(4711));
    }

    @Test
    void aMissingOrMistypedFieldThrowsWithItsName() {
        assertEquals(0, NativeFunctions.createEqClass(7));
        try {
            NullPointerException e = assertThrows(NullPointerException.class,
                    () -> NativeFunctions.setEqParams(7, new WithoutCounter()));
            assertEquals("Java bridge[setEqParams] Getting field id for \"counter\" failed.", e.getMessage());

            e = assertThrows(NullPointerException.class, () -> NativeFunctions.setEqParams(7, new LongSpacing()));
            assertEquals("Java bridge[setEqParams] Getting field id for \"spacing\" failed.", e.getMessage());

            e = assertThrows(NullPointerException.class, () -> NativeFunctions.setEqParams(7, null));
            assertEquals("Java bridge[setEqParams] Creating class failed.", e.getMessage());
        } finally {
            NativeFunctions.freeEqClass(7);
        }
    }
}
