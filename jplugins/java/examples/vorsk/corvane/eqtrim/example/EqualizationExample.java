package vorsk.corvane.eqtrim.example;

import java.nio.file.Paths;
import java.util.Locale;
import vorsk.corvane.eqtrim.EqualizationParameters;
import vorsk.corvane.eqtrim.NativeFunctions;
import vorsk.corvane.sim.SimHost;

/**
 * A threshold equalization and a gain scan of a simulated Lumetra detector, as a physicist runs them:
 *
 * <pre>
 *   eqtrim-example [SEED]
 * </pre>
 *
 * A simulated host with one detector (its pixel matrix drawn from SEED, default 1) stands in for the acquisition
 * host; its function table goes to trimlib as the real host's would. The equalization runs with the default
 * parameters and writes its files under ./Equalization; the progress bar shows the stage, the sweep's sub-grid and
 * threshold and its percentage. The gain scan follows on the same detector. --version prints the version, --help the
 * usage; any other option, or a SEED that is not a whole number, is a usage error (exit 2).
 */
public final class EqualizationExample {
    private static final int DEVICE = 0;
    private static final int BAR_WIDTH = 30;

    private String stage = "";
    private boolean barShown;

    private static final String USAGE = "usage: eqtrim-example [SEED] | --version | --help";

    public static void main(String[] args) {
        if (args.length == 1 && args[0].equals("--version")) {
            String v = EqualizationExample.class.getPackage().getImplementationVersion();
            System.out.println("eqtrim-example " + (v != null ? v : "unknown"));
            System.exit(0);
        }
        if (args.length == 1 && (args[0].equals("--help") || args[0].equals("-h"))) {
            System.out.println(USAGE);
            System.exit(0);
        }
        long seed = 1;
        try {
            if (args.length > 1) throw new NumberFormatException();
            if (args.length == 1) seed = Long.parseLong(args[0]);
        } catch (NumberFormatException e) {
            System.err.println(USAGE);
            System.exit(2);
        }
        System.exit(new EqualizationExample().run(seed));
    }

    private int run(long seed) {
        try (SimHost host = SimHost.create(1, seed)) {
            NativeFunctions.initialize(host.table());
            NativeFunctions.createEqClass(DEVICE);
            EqualizationParameters params = new EqualizationParameters();
            NativeFunctions.setEqParams(DEVICE, params);
            NativeFunctions.setEqualizationListener(this::stage);
            NativeFunctions.setThresholdFinderListener(this::sweep);

            long t0 = System.nanoTime();
            int rc = NativeFunctions.startEqualization(DEVICE);
            endBar();
            System.out.printf(Locale.ROOT, "startEqualization: %d (%.1f s)%n", rc, (System.nanoTime() - t0) / 1e9);
            NativeFunctions.freeEqClass(DEVICE);
            if (rc != 0) return 1;
            int[] dacs = host.dacs(DEVICE);
            System.out.printf(Locale.ROOT, "chosen: THRN DAC %d, DAC pixel %d; files in %s%n", dacs[13], dacs[14],
                    Paths.get("Equalization").toAbsolutePath());

            NativeFunctions.setGainProgressListener(this::gain);
            double[] results = new double[3];
            rc = NativeFunctions.gainScan(DEVICE, false, 1000, 1000, false, 160, 0, 1, results);
            endBar();
            System.out.printf("gainScan: %d%n", rc);
            System.out.printf(Locale.ROOT,
                    "gain %.3f mV per threshold step (model: %.3f), edge width %.2f mV, gain spread %.2f %%%n",
                    results[0], host.meanGain(DEVICE, true), results[1], results[2]);
            return rc == 0 ? 0 : 1;
        }
    }

    /** Stage reports: a new stage gets a line of its own with the report values; the bar follows below it. */
    private void stage(int id, double meanThl, double meanThh, double rmsThl, double rmsThh, int count1, int count2,
            String text) {
        if (text.equals(stage)) return;
        stage = text;
        endBar();
        System.out.printf(Locale.ROOT, "%-36s mean %6.2f  rms %5.2f  counts %d / %d%n", text, meanThl, rmsThl,
                count1, count2);
    }

    private void sweep(int id, int subGrid, int threshold, int active, int percent) {
        int p = Math.max(0, Math.min(100, percent));
        int filled = p * BAR_WIDTH / 100;
        System.out.printf("\r  [%s%s] %3d %%  sub-grid %d  threshold %3d  active %5d", repeat('#', filled),
                repeat(' ', BAR_WIDTH - filled), p, subGrid, threshold, active);
        barShown = true;
    }

    private int gain(int id, int stage, int value, int count) {
        if (stage == 6) {
            System.out.printf("\r  gain scan: threshold %3d, %5d pixels finished", value, count);
            barShown = true;
        }
        return 0;
    }

    private static String repeat(char c, int n) {
        char[] chars = new char[Math.max(0, n)];
        java.util.Arrays.fill(chars, c);
        return new String(chars);
    }

    private void endBar() {
        if (barShown) System.out.println();
        barShown = false;
    }
}
