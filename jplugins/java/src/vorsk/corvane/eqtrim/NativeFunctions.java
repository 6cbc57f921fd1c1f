package vorsk.corvane.eqtrim;

/**
 * The equalization library (trimlib): threshold equalization of Lumetra detectors through the host's function
 * table. One equalization object per device id: create it, set its parameters, start it (the call blocks until the
 * procedure has ended) and free it; {@link #abortEqualization} from another thread ends a running procedure.
 *
 * <p>Progress arrives through {@link #equalizationProgress} and {@link #thresholdFinderProgress}, synchronously on
 * the thread that called {@link #startEqualization}, and is handed to the listeners set here.
 */
public final class NativeFunctions {
    /** Receives the stage reports of an equalization. */
    @FunctionalInterface
    public interface EqualizationListener {
        void progress(int deviceId, double meanThl, double meanThh, double rmsThl, double rmsThh, int statCount1,
                int statCount2, String stageText);
    }

    /** Receives the threshold finder's step reports. */
    @FunctionalInterface
    public interface ThresholdFinderListener {
        void progress(int deviceId, int subGrid, int threshold, int activePixels, int percent);
    }

    private static final EqualizationListener NO_EQ_LISTENER = (d, m1, m2, r1, r2, c1, c2, s) -> {};
    private static final ThresholdFinderListener NO_FINDER_LISTENER = (d, g, t, a, p) -> {};
    private static volatile EqualizationListener equalizationListener = NO_EQ_LISTENER;
    private static volatile ThresholdFinderListener finderListener = NO_FINDER_LISTENER;

    static {
        System.loadLibrary("trimlib");
    }

    private NativeFunctions() {}

    /** Sets who receives the stage reports (null: nobody). */
    public static void setEqualizationListener(EqualizationListener listener) {
        equalizationListener = listener != null ? listener : NO_EQ_LISTENER;
    }

    /** Sets who receives the threshold finder's reports (null: nobody). */
    public static void setThresholdFinderListener(ThresholdFinderListener listener) {
        finderListener = listener != null ? listener : NO_FINDER_LISTENER;
    }

    /** Called by the library at every stage report; the answer is ignored. */
    public static int equalizationProgress(int deviceId, double meanThl, double meanThh, double rmsThl,
            double rmsThh, int statCount1, int statCount2, String stageText) {
        equalizationListener.progress(deviceId, meanThl, meanThh, rmsThl, rmsThh, statCount1, statCount2, stageText);
        return 0;
    }

    /** Called by the library twice per threshold step and once at the end of a sweep; the answer is ignored. */
    public static int thresholdFinderProgress(int deviceId, int subGrid, int threshold, int activePixels,
            int percent) {
        finderListener.progress(deviceId, subGrid, threshold, activePixels, percent);
        return 0;
    }

    /** Hands over the host's function table: 0, or -1 when it is 0. */
    public static native int initialize(long hostTable);

    /** Sets the device's bias voltage (its hardware item "HV"): the host's result, 0 = success. */
    public static native int setBiasVoltage(int deviceId, double volts);

    /** Creates the equalization object of the device (replacing an earlier one): 0. */
    public static native int createEqClass(int deviceId);

    /** Deletes the device's equalization object, if any: 0. */
    public static native int freeEqClass(int deviceId);

    /**
     * Copies the 25 fields of {@code params} (see {@link EqualizationParameters}) into the device's object: 0, or -1
     * when the device has no object or a field is missing (NullPointerException thrown; nothing changed).
     */
    public static native int setEqParams(int deviceId, Object params);

    /** Runs the equalization on this thread: 0 completed, -1 failed, aborted or no object for the device. */
    public static native int startEqualization(int deviceId);

    /** Asks a running equalization of the device to stop: 0, or -1 when the device has no object. */
    public static native int abortEqualization(int deviceId);

    // ---- gain scan ---------------------------------------------------------------------------------------------

    /** Receives the gain scan's stage reports; a non-zero answer at stages 0, 1, 2, 3, 5 and 6 stops the scan. */
    @FunctionalInterface
    public interface GainProgressListener {
        int progress(int deviceId, int stage, int value, int count);
    }

    private static final GainProgressListener NO_GAIN_LISTENER = (d, s, v, c) -> 0;
    private static volatile GainProgressListener gainListener = NO_GAIN_LISTENER;

    /** Sets who receives the gain scan's reports and decides whether it goes on (null: nobody, never stop). */
    public static void setGainProgressListener(GainProgressListener listener) {
        gainListener = listener != null ? listener : NO_GAIN_LISTENER;
    }

    /**
     * Called by the library at every stage of a gain scan, on the thread that called {@link #gainScan}: stage 0
     * settings sent, 1 before the digital test, 2 pixel configuration prepared, 3 DACs read, 4 threshold set, 5 frame
     * read, 6 step evaluated (value: threshold, count: finished pixels), 7 results computed (value: end threshold,
     * count: pixels evaluated). Returns the listener's answer.
     */
    public static int gainProgressFunction(int deviceId, int stage, int value, int count) {
        return gainListener.progress(deviceId, stage, value, count);
    }

    /**
     * Measures the device's gain with test pulses of {@code pulseHeight} mV into a grid of pixels while the
     * threshold (DAC 1 with {@code useSecondThreshold}, else DAC 0) goes from {@code startThreshold} down to
     * {@code endThreshold} by {@code thresholdStep}. Writes results[0] gain (mV per threshold step), [1] edge width
     * (mV), [2] gain spread (%); 0.0 when the scan ended early or no pixel showed both edges. A shorter array receives
     * the leading values that fit; null receives nothing. Returns 0 (ran to its end or stopped by the listener), -1
     * (host failure, logged) or -2 (no host table).
     */
    public static native int gainScan(int deviceId, boolean useSecondThreshold, int pulseCount, int pulseHeight,
            boolean lowGain, int startThreshold, int endThreshold, int thresholdStep, double[] results);
}
