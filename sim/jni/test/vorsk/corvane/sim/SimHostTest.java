package vorsk.corvane.sim;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.Arrays;
import org.junit.jupiter.api.Test;

/** The simulated host's JNI shim in a real virtual machine (run under -Xcheck:jni; any JNI warning fails). */
class SimHostTest {
    @Test
    void createsAHostWithDetectorsAndReadsTheirTruth() {
        try (SimHost host = SimHost.create(2, 42)) {
            assertNotEquals(0L, host.table());
            assertEquals(0, host.threshold(0));
            int[] dacs = host.dacs(0);
            assertEquals(25, dacs.length);
            assertEquals(100, dacs[0], "THL");
            assertEquals(SimHost.PIXELS * 2, host.pixelConfig(0).length);

            double[] edges = host.edges(0);
            double[] baselines = host.baselines(0);
            double[] widths = host.noiseWidths(0);
            assertEquals(SimHost.PIXELS, edges.length);
            for (int p = 0; p < SimHost.PIXELS; p++) {
                assertTrue(edges[p] > 1 && edges[p] < 507, "edge of pixel " + p);
                assertEquals(baselines[p] + 4.65 * widths[p], edges[p], 0.01 * widths[p] + 1e-9);
            }
            // A longer exposure moves the edge up; THRN on and adjustment move it up and down.
            assertTrue(host.edges(0, 5.0, 10)[7] > edges[7]);
            assertTrue(host.trimEdges(0, 0, true)[7] > edges[7]);
            assertTrue(host.trimEdges(0, 15, false)[7] < edges[7]);
            assertEquals(10.0, host.meanGain(0, true), 0.05);
            assertEquals(20.0, host.meanGain(0, false), 0.1);
            assertEquals(10.0, host.gains(0)[7], 1.5);
            assertArrayEquals(new int[] {45, 203}, host.badColumns(0));
            assertFalse(Arrays.equals(edges, host.edges(1)), "two detectors differ");
        }
    }

    @Test
    void aSeedRepeatsTheTruth() {
        double[] first;
        try (SimHost host = SimHost.create(1, 7)) {
            first = host.edges(0);
        }
        try (SimHost host = SimHost.create(1, 7)) {
            assertArrayEquals(first, host.edges(0));
        }
        try (SimHost host = SimHost.create(1, 8)) {
            assertFalse(Arrays.equals(first, host.edges(0)));
        }
    }

    @Test
    void injectsFailuresAndJournalsCalls() {
        try (SimHost host = SimHost.create(1, 1)) {
            int[] dacs = host.dacs(0);
            dacs[13] = 33;
            host.fail("setDacs", "next");
            assertEquals(-1, host.setDacs(0, dacs));
            assertEquals(0, host.setDacs(0, dacs));
            assertEquals(33, host.dacs(0)[13]);
            String[] journal = host.journal();
            assertEquals("fail setDacs", journal[journal.length - 2]);
            assertTrue(journal[journal.length - 1].startsWith("call setDacs 0 25 0 -> 0 values 100 120 "),
                       journal[journal.length - 1]);
            host.fail("setDacs", "always");
            assertEquals(-1, host.setDacs(0, dacs));
            host.fail("setDacs", "off");
            assertEquals(0, host.setDacs(0, dacs));
            host.clearJournal();
            assertEquals(0, host.journal().length);

            assertThrows(IllegalArgumentException.class, () -> host.fail("setDacz", "next"));
            assertThrows(IllegalArgumentException.class, () -> host.fail("setDacs", "sometimes"));
            assertThrows(NullPointerException.class, () -> host.fail(null, "next"));
            assertThrows(IllegalArgumentException.class, () -> host.edges(3));
            assertThrows(IllegalArgumentException.class, () -> host.trimEdges(0, 16, false));
            assertThrows(IllegalArgumentException.class, () -> host.setDacs(0, new int[] {70000}));
        }
    }

    @Test
    void presetsAndKnobsDrawAnotherChipWithItsDefectsInTheTruth() {
        try (SimHost host = SimHost.create(1, 3)) {
            double[] plain = host.edges(0);
            double[] widths = host.noiseWidths(0);
            host.preset(0, "damaged");
            int[] defects = host.defects(0);
            double[] edges = host.edges(0);
            int dead = 0, hot = 0, cluster = 0;
            for (int p = 0; p < SimHost.PIXELS; p++) {
                if ((defects[p] & SimHost.DEAD) != 0) {
                    dead++;
                    assertTrue(Double.isNaN(edges[p]), "dead pixel " + p);
                } else if ((defects[p] & SimHost.HOT) != 0) {
                    hot++;
                    assertEquals(Double.POSITIVE_INFINITY, edges[p]);
                } else if ((defects[p] & SimHost.IN_BAD_CLUSTER) != 0) {
                    cluster++;
                    assertEquals(plain[p] + 30, edges[p], 1e-4);
                } else {
                    assertEquals(plain[p], edges[p]);
                }
            }
            assertTrue(dead > 60 && dead < 200 && hot > 10 && hot < 70, dead + " dead, " + hot + " hot");
            assertEquals(49, cluster, "a disc of radius 4");

            host.set(0, "noisyFraction", "0.5");
            defects = host.defects(0);
            double[] noisyWidths = host.noiseWidths(0);
            int noisy = 0;
            for (int p = 0; p < SimHost.PIXELS; p++) {
                boolean isNoisy = (defects[p] & SimHost.NOISY) != 0;
                noisy += isNoisy ? 1 : 0;
                assertEquals(isNoisy ? 3 * widths[p] : widths[p], noisyWidths[p], 1e-5, "width of pixel " + p);
            }
            assertTrue(noisy > 32000 && noisy < 33500, noisy + " noisy");
            host.preset(0, "default");
            assertArrayEquals(plain, host.edges(0), "the default chip again");

            IllegalArgumentException e = assertThrows(IllegalArgumentException.class, () -> host.preset(0, "shiny"));
            assertEquals("unknown preset shiny (default, wide, noisy, damaged)", e.getMessage());
            e = assertThrows(IllegalArgumentException.class, () -> host.set(0, "warpFactor", "9"));
            assertEquals("unknown knob warpFactor", e.getMessage());
            e = assertThrows(IllegalArgumentException.class, () -> host.set(0, "deadFraction", "2"));
            assertEquals("deadFraction must be 0 to 1: 2", e.getMessage());
            e = assertThrows(IllegalArgumentException.class, () -> host.preset(4, "wide"));
            assertEquals("no device 4", e.getMessage());
            assertThrows(NullPointerException.class, () -> host.set(0, null, "1"));
        }
    }

    @Test
    void oneHostAtATime() {
        try (SimHost host = SimHost.create(1, 1)) {
            assertThrows(IllegalStateException.class, () -> SimHost.create(1, 2));
            assertNotEquals(0L, host.table());
        }
        SimHost closed = SimHost.create(0, 1);
        closed.close();
        closed.close();
        assertThrows(IllegalStateException.class, closed::table);
        assertThrows(IllegalArgumentException.class, () -> SimHost.create(-1, 1));
    }
}
