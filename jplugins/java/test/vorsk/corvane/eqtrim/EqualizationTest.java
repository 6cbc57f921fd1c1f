package vorsk.corvane.eqtrim;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import vorsk.corvane.sim.SimHost;

/**
 * Whole equalizations from Java against the simulated detector: the callbacks on the calling thread, the result
 * against the model's truth, an abort from another thread, a host failure, and a second run of the same object.
 * The runs write their files under the current directory's "Equalization" tree, removed before the tests.
 */
class EqualizationTest {
    private static SimHost host;
    private static final int DEVICE = 0;

    private final List<String> stages = new ArrayList<>();
    private final List<Thread> threads = new ArrayList<>();
    private volatile int finderReports;

    @BeforeAll
    static void createHost() throws IOException {
        Path tree = Path.of("Equalization");
        if (Files.exists(tree)) {
            try (Stream<Path> files = Files.walk(tree)) {
                for (Path p : files.sorted(Comparator.reverseOrder()).toList()) Files.delete(p);
            }
        }
        host = SimHost.create(1, 20261216L);
        assertEquals(0, NativeFunctions.initialize(host.table()));
    }

    @AfterAll
    static void closeHost() {
        host.close();
    }

    @BeforeEach
    void createObject() {
        assertEquals(0, NativeFunctions.createEqClass(DEVICE));
        assertEquals(0, NativeFunctions.setEqParams(DEVICE, new EqualizationParameters()));
        NativeFunctions.setEqualizationListener((id, m1, m2, r1, r2, c1, c2, text) -> {
            if (stages.isEmpty() || !stages.get(stages.size() - 1).equals(text)) stages.add(text);
            threads.add(Thread.currentThread());
        });
        NativeFunctions.setThresholdFinderListener((id, grid, thr, active, percent) -> {
            finderReports++;
            threads.add(Thread.currentThread());
        });
    }

    @AfterEach
    void freeObject() {
        NativeFunctions.setEqualizationListener(null);
        NativeFunctions.setThresholdFinderListener(null);
        NativeFunctions.freeEqClass(DEVICE);
        host.fail("savePixelConfig", "off");
    }

    private static double rms(double[] edges, int[] badColumns) {
        double sum = 0, sq = 0;
        int n = 0;
        for (int i = 0; i < edges.length; i++) {
            final int column = i % 256;
            if (Arrays.stream(badColumns).anyMatch(c -> c == column)) continue;
            sum += edges[i];
            sq += edges[i] * edges[i];
            n++;
        }
        double mean = sum / n;
        return Math.sqrt(sq / n - mean * mean);
    }

    @Test
    void aDefaultRunEqualizesTheDetectorAndASecondSkipsTheDigitalTest() throws IOException {
        int[] bad = host.badColumns(DEVICE);
        double before = rms(host.trimEdges(DEVICE, 0, false), bad);
        assertEquals(0, NativeFunctions.startEqualization(DEVICE));
        double after = rms(host.edges(DEVICE), bad);
        assertTrue(after * 4 < before, "spread " + before + " -> " + after);
        assertEquals("Started", stages.get(0));
        assertEquals("Equalization finished.", stages.get(stages.size() - 1));
        assertTrue(stages.contains("Fine Tunning Step=5"));
        assertTrue(finderReports > 3000, "finder reports " + finderReports);
        assertTrue(threads.stream().allMatch(t -> t == Thread.currentThread()));
        Path dir = Path.of("Equalization/SPM/HGM/NoiseFloor/THL");
        for (String suffix : new String[] {"_raw.bpc", "_fine.bpc", "_fine2.bpc", "_final_scan.txt"}) {
            try (Stream<Path> files = Files.list(dir)) {
                assertEquals(1, files.filter(f -> f.getFileName().toString().endsWith(suffix)).count(), suffix);
            }
        }

        host.clearJournal();
        assertEquals(0, NativeFunctions.startEqualization(DEVICE));
        assertTrue(Arrays.stream(host.journal()).noneMatch(l -> l.startsWith("call performDigitalTest")));
    }

    /** An older plug-in's parameter class: every field but {@code refinePasses}, with the same defaults. */
    static class OlderParameters {
        public int thresholdSelect = 0, acqMode = 0, optDacPixel = 10, spacing = 1, thresholdLevel = 10,
                fixEqTargetVal = 10, loopCount = 2, maxMaskedPixels = 100, tpCount = 1000, counter = 0;
        public boolean initialScans = true, optimizeSavedMask = false, optDacPixelEnabled = true, fixEqTarget = true,
                optimizeTHRN = true, optimizeDacPixel = true, useTP = false, fineTunning = true, saveMask = true,
                optimizeLoadedMask = false, highGainMode = true;
        public double tpPeriod = 0.00001, tpHeight1 = 2.0, tpHeight2 = 1.0, acqTime = 0.5;
    }

    @Test
    void refinementPassesRunWhenAskedAndAnOlderParameterClassRunsWithout() throws IOException {
        EqualizationParameters p = new EqualizationParameters();
        p.loopCount = 2;
        p.refinePasses = 2;
        assertEquals(0, NativeFunctions.setEqParams(DEVICE, p));
        assertEquals(0, NativeFunctions.startEqualization(DEVICE));
        assertTrue(stages.contains("Refinement pass 1"), stages.toString());
        assertEquals("Equalization finished.", stages.get(stages.size() - 1));
        try (Stream<Path> files = Files.list(Path.of("Equalization/SPM/HGM/NoiseFloor/THL"))) {
            assertTrue(files.anyMatch(f -> f.getFileName().toString().endsWith("_refined_scan.txt")));
        }

        // Without the field the parameters are stored with no refinement, and no exception is left pending (the
        // next JNI calls would fail under -Xcheck:jni).
        stages.clear();
        assertEquals(0, NativeFunctions.setEqParams(DEVICE, new OlderParameters()));
        assertEquals(0, NativeFunctions.startEqualization(DEVICE));
        assertEquals("Equalization finished.", stages.get(stages.size() - 1));
        assertTrue(stages.stream().noneMatch(t -> t.startsWith("Refinement")), stages.toString());
    }

    @Test
    void anAbortFromAnotherThreadEndsTheRun() throws InterruptedException {
        CountDownLatch sweeping = new CountDownLatch(1);
        NativeFunctions.setThresholdFinderListener((id, grid, thr, active, percent) -> {
            if (thr < 400) sweeping.countDown();
        });
        Thread aborter = new Thread(() -> {
            try {
                if (sweeping.await(60, TimeUnit.SECONDS)) assertEquals(0, NativeFunctions.abortEqualization(DEVICE));
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        });
        aborter.start();
        assertEquals(-1, NativeFunctions.startEqualization(DEVICE));
        aborter.join();
        assertEquals("Scan all pixels THRN bit OFF", stages.get(stages.size() - 1));
        assertTrue(Arrays.stream(host.journal()).noneMatch(l -> l.startsWith("log TrimLib")));
    }

    @Test
    void aHostFailureIsLoggedAndTheDeviceReturnsToTheLowThreshold() {
        EqualizationParameters p = new EqualizationParameters();
        p.thresholdSelect = 1;
        p.loopCount = 1;
        assertEquals(0, NativeFunctions.setEqParams(DEVICE, p));
        host.fail("savePixelConfig", "always");
        host.clearJournal();
        assertEquals(-1, NativeFunctions.startEqualization(DEVICE));
        assertEquals("Final loop", stages.get(stages.size() - 1));
        assertTrue(Arrays.asList(host.journal()).contains("log TrimLib: \"Error saving PixCfg\""));
        assertEquals(0, host.threshold(DEVICE));
    }
}
