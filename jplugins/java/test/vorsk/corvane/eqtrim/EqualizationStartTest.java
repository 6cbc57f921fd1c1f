package vorsk.corvane.eqtrim;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import vorsk.corvane.sim.SimHost;

/**
 * The first stages of equalizations in a real virtual machine against the simulated host's detectors; each run is
 * ended by an abort once the stages under test are behind it. Runs write their files under the current directory, a
 * directory of this test's own.
 */
class EqualizationStartTest {
    static final int DEVICE = 0;
    static SimHost host;

    record Stage(Thread thread, int deviceId, String text) {}

    record Step(Thread thread, int deviceId, int subGrid, int threshold, int active, int percent) {}

    final List<Stage> stages = new ArrayList<>();
    final List<Step> steps = new ArrayList<>();

    @BeforeAll
    static void openHost() throws IOException {
        Path old = Path.of("Equalization");
        if (Files.exists(old)) {
            try (Stream<Path> walk = Files.walk(old)) {
                walk.sorted(Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
            }
        }
        host = SimHost.create(2, 1216);
        assertEquals(0, NativeFunctions.initialize(host.table()));
    }

    @AfterAll
    static void closeHost() {
        host.close();
    }

    void listen() {
        NativeFunctions.setEqualizationListener((id, m1, m2, r1, r2, c1, c2, text) -> {
            synchronized (stages) {
                stages.add(new Stage(Thread.currentThread(), id, text));
            }
        });
        NativeFunctions.setThresholdFinderListener((id, grid, thr, active, percent) -> {
            synchronized (steps) {
                steps.add(new Step(Thread.currentThread(), id, grid, thr, active, percent));
            }
        });
    }

    @BeforeEach
    void clearJournal() {
        host.clearJournal();
    }

    @AfterEach
    void cleanUp() {
        NativeFunctions.setEqualizationListener(null);
        NativeFunctions.setThresholdFinderListener(null);
        NativeFunctions.freeEqClass(DEVICE);
        host.fail("getFrame", "off");
    }

    List<String> stageTexts() {
        List<String> texts = new ArrayList<>();
        for (Stage s : stages) {
            if (texts.isEmpty() || !texts.get(texts.size() - 1).equals(s.text())) texts.add(s.text());
        }
        return texts;
    }

    List<String> trimLibLog() {
        return Arrays.stream(host.journal()).filter(l -> l.startsWith("log TrimLib: ")).toList();
    }

    /** Like listen(), and asks for an abort as soon as the stage with the given text begins. */
    void listenUntil(String stage) {
        listen();
        NativeFunctions.setEqualizationListener((id, m1, m2, r1, r2, c1, c2, text) -> {
            synchronized (stages) {
                stages.add(new Stage(Thread.currentThread(), id, text));
            }
            if (text.equals(stage)) NativeFunctions.abortEqualization(id);
        });
    }

    @Test
    void aRunReportsBothProgressesOnTheThreadThatStartedIt() {
        assertEquals(0, NativeFunctions.createEqClass(DEVICE));
        assertEquals(0, NativeFunctions.setEqParams(DEVICE, new EqualizationParameters()));
        listenUntil("Optimizing THRN");
        assertEquals(-1, NativeFunctions.startEqualization(DEVICE));

        assertEquals(List.of("Started", "Digital test", "Scan all pixels THRN bit OFF",
                "Scan all pixels THRN bit ON DAC=40", "Optimizing THRN"), stageTexts());
        // Two sweeps from 508 to 0 by 2: two reports per step and one at the end of each.
        int twoSweeps = 2 * (2 * 255 + 1);
        assertTrue(steps.size() >= twoSweeps, "reports: " + steps.size());
        Thread me = Thread.currentThread();
        assertTrue(stages.stream().allMatch(s -> s.thread() == me && s.deviceId() == DEVICE));
        assertTrue(steps.stream().allMatch(s -> s.thread() == me && s.deviceId() == DEVICE));
        Step first = steps.get(0);
        assertEquals(508, first.threshold());
        assertEquals(65536 - 2 * 256, first.active());  // the two bad columns are not swept
        Step last = steps.get(twoSweeps - 1);
        assertEquals(1, last.subGrid());
        assertEquals(0, last.threshold());
        assertEquals(100, last.percent());
        assertEquals(List.of(), trimLibLog());
        assertEquals(1, Arrays.stream(host.journal()).filter(l -> l.equals("call setHwItem 0 HV -> 0")).count());
    }

    @Test
    void anAbortFromAnotherThreadEndsTheRun() throws Exception {
        assertEquals(0, NativeFunctions.createEqClass(DEVICE));
        assertEquals(0, NativeFunctions.setEqParams(DEVICE, new EqualizationParameters()));
        CountDownLatch sweeping = new CountDownLatch(1);
        NativeFunctions.setThresholdFinderListener((id, grid, thr, active, percent) -> {
            if (thr < 400) sweeping.countDown();
        });
        ExecutorService worker = Executors.newSingleThreadExecutor();
        try {
            Future<Integer> run = worker.submit(() -> NativeFunctions.startEqualization(DEVICE));
            assertTrue(sweeping.await(120, TimeUnit.SECONDS));
            assertEquals(0, NativeFunctions.abortEqualization(DEVICE));
            assertEquals(-1, run.get(120, TimeUnit.SECONDS));
        } finally {
            worker.shutdownNow();
        }
        assertEquals(List.of(), trimLibLog());
    }

    @Test
    void aRejectedParameterObjectChangesNothing() {
        assertEquals(0, NativeFunctions.createEqClass(DEVICE));
        EqualizationParameters p = new EqualizationParameters();
        p.initialScans = false;  // saved edges: no sweep
        p.optimizeTHRN = false;
        assertEquals(0, NativeFunctions.setEqParams(DEVICE, p));
        NativeFunctionsTest.WithoutCounter rejected = new NativeFunctionsTest.WithoutCounter();
        rejected.initialScans = true;
        assertThrows(NullPointerException.class, () -> NativeFunctions.setEqParams(DEVICE, rejected));
        listenUntil("THRN tunning");
        assertEquals(-1, NativeFunctions.startEqualization(DEVICE));
        // Saved edges and no THRN DAC optimisation: no sweep before THRN tuning, as the stored parameters say.
        assertEquals(List.of("Started", "Digital test", "THRN tunning"), stageTexts());
        assertEquals(List.of(), steps);
    }

    @Test
    void aHostFailureEndsTheRunWithItsMessage() {
        assertEquals(0, NativeFunctions.createEqClass(DEVICE));
        assertEquals(0, NativeFunctions.setEqParams(DEVICE, new EqualizationParameters()));
        host.fail("getFrame", "always");  // the first sweep fails at its first step, which ends the run
        listen();
        assertEquals(-1, NativeFunctions.startEqualization(DEVICE));
        assertEquals(List.of("log TrimLib: \"Error getting frame\""), trimLibLog());
        assertEquals(List.of(), steps);
        assertEquals("Scan all pixels THRN bit OFF", stages.get(stages.size() - 1).text());
    }

    @Test
    void spacingTwoSweepsFourSubGrids() {
        assertEquals(0, NativeFunctions.createEqClass(DEVICE));
        EqualizationParameters p = new EqualizationParameters();
        p.spacing = 65538;  // stored as 2
        assertEquals(0, NativeFunctions.setEqParams(DEVICE, p));
        listen();
        NativeFunctions.setThresholdFinderListener((id, grid, thr, active, percent) -> {
            synchronized (steps) {
                steps.add(new Step(Thread.currentThread(), id, grid, thr, active, percent));
            }
            if (grid == 2) NativeFunctions.abortEqualization(id);  // enough seen
        });
        assertEquals(-1, NativeFunctions.startEqualization(DEVICE));
        assertEquals(List.of(1, 2), steps.stream().map(Step::subGrid).distinct().toList().subList(0, 2));
        Step end = steps.stream().filter(s -> s.percent() == 100).findFirst().orElseThrow();
        assertEquals(4, end.subGrid());
        assertEquals(0, end.threshold());
    }

    @Test
    void biasVoltageGoesToTheItemNamedHV() {
        assertEquals(0, NativeFunctions.setBiasVoltage(DEVICE, 55.0));
        assertTrue(Arrays.asList(host.journal()).contains("call setHwItem 0 HV -> 0"));
        assertEquals(-1, NativeFunctions.setBiasVoltage(42, 55.0));  // no such device
    }
}
