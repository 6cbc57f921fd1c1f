package vorsk.corvane.sim;

/**
 * The simulated acquisition host in a Java test: {@code detectors} simulated detectors whose pixel matrices derive
 * from {@code seed}, the address of its host function table (for a JNI library's {@code initialize}), failure
 * injection by operation name, the journal of its calls, and each detector's ground truth. Only one host may be
 * open in a process at a time; {@link #close()} frees it (the table then leads nowhere).
 *
 * <p>Truth arrays hold one value per pixel, index row x 256 + column, under the pixel configuration, DACs and
 * readout selection the device holds when the method is called (see sim/detector/README.md).
 */
public final class SimHost implements AutoCloseable {
    static {
        System.loadLibrary("simhostjni");
    }

    public static final int PIXELS = 65536;

    /** Flags of {@link #defects(int)}. */
    public static final int DEAD = 1, HOT = 2, NOISY = 4, IN_BAD_CLUSTER = 8;

    private long handle;

    private SimHost(long handle) {
        this.handle = handle;
    }

    /** A new host; IllegalStateException while another one is open. */
    public static SimHost create(int detectors, long seed) {
        return new SimHost(create0(detectors, seed));
    }

    /** The host function table's address, as a JNI library's {@code initialize} takes it. */
    public long table() {
        return table(handle);
    }

    /** Makes the named host operation fail: mode "next" (once), "always" or "off". */
    public void fail(String operation, String mode) {
        setFailure(handle, operation, mode);
    }

    /** Every journal line so far ("kind text", e.g. "call setDacs 0 25 0 -> 0 values ..."), oldest first. */
    public String[] journal() {
        return journal(handle);
    }

    public void clearJournal() {
        clearJournal(handle);
    }

    /** Chip 0's 25 DAC values of a device, in the host's order. */
    public int[] dacs(int device) {
        return dacs(handle, device);
    }

    /** Writes chip 0's DACs as the host API does (journalled, subject to failure injection); the host's result. */
    public int setDacs(int device, int[] values) {
        return setDacs(handle, device, values);
    }

    /** The device's pixel configuration image (131,072 bytes). */
    public byte[] pixelConfig(int device) {
        return pixelConfig(handle, device);
    }

    /** The threshold the readout settings select: 0 THL, 1 THH. */
    public int threshold(int device) {
        return threshold(handle, device);
    }

    /** True edges of a noise acquisition of 0.5 s with the level 10 (NaN: none). */
    public double[] edges(int device) {
        return edges(handle, device, 0.5, 10);
    }

    /** True edges where the expected count of an acquisition of {@code seconds} equals {@code level}. */
    public double[] edges(int device, double seconds, int level) {
        return edges(handle, device, seconds, level);
    }

    /** True edges (0.5 s, level 10) if every pixel had that trim on the selected threshold. */
    public double[] trimEdges(int device, int adjustment, boolean thrnOn) {
        return trimEdges(handle, device, adjustment, thrnOn);
    }

    /** Untrimmed noise means of the selected threshold. */
    public double[] baselines(int device) {
        return baselines(handle, device);
    }

    public double[] noiseWidths(int device) {
        return noiseWidths(handle, device);
    }

    /** mV of test pulse per threshold step, under each pixel's highGain bit. */
    public double[] gains(int device) {
        return gains(handle, device);
    }

    public double meanGain(int device, boolean highGain) {
        return meanGain(handle, device, highGain);
    }

    public int[] badColumns(int device) {
        return badColumns(handle, device);
    }

    /**
     * Draws the device's pixel matrix again from a preset: "default", "wide", "noisy" or "damaged" (see
     * sim/detector/README.md); the seed, pixel configuration and DACs stay. IllegalArgumentException with the reason
     * for an unknown device or preset.
     */
    public void preset(int device, String name) {
        preset(handle, device, name);
    }

    /** Sets one knob of the device's model (e.g. "hotFraction", "0.001"); IllegalArgumentException with the reason. */
    public void set(int device, String knob, String value) {
        set(handle, device, knob, value);
    }

    /** Per pixel, what is wrong with it: {@link #DEAD}, {@link #HOT}, {@link #NOISY}, {@link #IN_BAD_CLUSTER} or 0. */
    public int[] defects(int device) {
        return defects(handle, device);
    }

    @Override
    public void close() {
        if (handle != 0) {
            free(handle);
            handle = 0;
        }
    }

    private static native long create0(int detectors, long seed);

    private static native void free(long handle);

    private static native long table(long handle);

    private static native void setFailure(long handle, String operation, String mode);

    private static native String[] journal(long handle);

    private static native void clearJournal(long handle);

    private static native int[] dacs(long handle, int device);

    private static native int setDacs(long handle, int device, int[] values);

    private static native byte[] pixelConfig(long handle, int device);

    private static native int threshold(long handle, int device);

    private static native double[] edges(long handle, int device, double seconds, int level);

    private static native double[] trimEdges(long handle, int device, int adjustment, boolean thrnOn);

    private static native double[] baselines(long handle, int device);

    private static native double[] noiseWidths(long handle, int device);

    private static native double[] gains(long handle, int device);

    private static native double meanGain(long handle, int device, boolean highGain);

    private static native int[] badColumns(long handle, int device);

    private static native void preset(long handle, int device, String name);

    private static native void set(long handle, int device, String knob, String value);

    private static native int[] defects(long handle, int device);
}
