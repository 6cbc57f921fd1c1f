package vorsk.corvane.eqtrim;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;

/**
 * The gain scan in a virtual machine that never handed trimlib a host table (run in a JVM of its own): -2, no
 * report, and the results array written with zeros as far as it reaches.
 */
class GainScanNoTableTest {
    @Test
    void withoutAHostTableTheScanAnswersMinusTwoAndWritesZerosThatFit() {
        List<Integer> stages = new ArrayList<>();
        NativeFunctions.setGainProgressListener((device, stage, value, count) -> {
            stages.add(stage);
            return 0;
        });
        try {
            double[] longer = {7, 7, 7, 7};
            assertEquals(-2, NativeFunctions.gainScan(0, false, 1000, 1000, false, 160, 0, 1, longer));
            assertArrayEquals(new double[] {0, 0, 0, 7}, longer);

            double[] one = {7};
            assertEquals(-2, NativeFunctions.gainScan(0, true, 1000, 1000, true, 160, 0, 1, one));
            assertArrayEquals(new double[] {0}, one);

            assertEquals(-2, NativeFunctions.gainScan(0, false, 1000, 1000, false, 160, 0, 1, new double[0]));
            assertEquals(-2, NativeFunctions.gainScan(0, false, 1000, 1000, false, 160, 0, 1, null));
            assertTrue(stages.isEmpty(), "reports: " + stages);
        } finally {
            NativeFunctions.setGainProgressListener(null);
        }
    }
}
