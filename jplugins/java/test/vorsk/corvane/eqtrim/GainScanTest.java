package vorsk.corvane.eqtrim;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import vorsk.corvane.sim.SimHost;

/**
 * The gain scan from Java against the simulated detector: the callbacks on the calling thread with their stop
 * answers, the results array, and the gain against the model's truth.
 */
class GainScanTest {
    private static final long SEED = 12345;
    private static SimHost host;
    private static int device;

    private final List<int[]> reports = new ArrayList<>();
    private final List<Thread> threads = new ArrayList<>();

    @BeforeAll
    static void createHost() {
        host = SimHost.create(1, SEED);
        assertEquals(0, NativeFunctions.initialize(host.table()));
        device = 0;  // the first simulated detector
    }

    @AfterAll
    static void closeHost() {
        host.close();
    }

    @AfterEach
    void noListener() {
        NativeFunctions.setGainProgressListener(null);
    }

    private void listen(int stopAt) {
        NativeFunctions.setGainProgressListener((id, stage, value, count) -> {
            reports.add(new int[] {id, stage, value, count});
            threads.add(Thread.currentThread());
            return stage == stopAt ? 1 : 0;
        });
    }

    private static int scan(double[] results) {
        return NativeFunctions.gainScan(device, false, 1000, 1000, false, 160, 0, 1, results);
    }

    @Test
    void scanMatchesTheModelsGainWithReportsOnTheCallingThread() {
        listen(-1);
        double[] results = {-1, -1, -1, 42};
        assertEquals(0, scan(results));
        double gain = host.meanGain(device, true);
        assertEquals(gain, results[0], 0.02 * gain, "gain");
        assertTrue(results[1] > 0 && results[2] > 0 && results[2] < 10, "width and spread");
        assertEquals(42, results[3], "beyond the three results");
        int[] first = reports.get(0);
        int[] last = reports.get(reports.size() - 1);
        assertArrayEquals(new int[] {device, 0, 0, 0}, first);
        assertEquals(7, last[1]);
        assertEquals(0, last[2]);
        assertTrue(last[3] > 3000, "finished pixels " + last[3]);
        assertEquals(4 + 161 * 3 + 1, reports.size());
        assertTrue(threads.stream().allMatch(t -> t == Thread.currentThread()));
    }

    @Test
    void aNonZeroAnswerStopsTheScanWithZeroResults() {
        for (int stage : new int[] {0, 3, 6}) {
            reports.clear();
            listen(stage);
            double[] results = {-1, -1, -1};
            assertEquals(0, scan(results));
            assertArrayEquals(new double[] {0, 0, 0}, results);
            assertEquals(stage, reports.get(reports.size() - 1)[1]);
        }
    }

    @Test
    void aShortArrayReceivesTheLeadingResultsAndNullNone() {
        listen(-1);
        double[] one = {-1};
        assertEquals(0, scan(one));
        double gain = host.meanGain(device, true);
        assertEquals(gain, one[0], 0.02 * gain);
        assertEquals(0, scan(null));
        assertEquals(0, scan(new double[0]));
    }

    @Test
    void aListenerThatThrowsIsSeenAfterTheScanWhoseResultsAreWritten() {
        NativeFunctions.setGainProgressListener((id, stage, value, count) -> {
            throw new IllegalStateException("listener at stage " + stage);
        });
        double[] results = {-1, -1, -1};
        IllegalStateException e = assertThrows(IllegalStateException.class, () -> scan(results));
        assertEquals("listener at stage 0", e.getMessage());
        // The failed call counts as 0: the scan went on to its end.
        double gain = host.meanGain(device, true);
        assertEquals(gain, results[0], 0.02 * gain);
    }
}
