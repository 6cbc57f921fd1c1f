package lab.native_probe;

import java.util.Map;

/** A class with natives of every argument kind. Not native: "static native int fake(long x);" */
public class Probe {
    static final String NOTE = "static native int fake(long x);";
    // public static native int commented(long value);
    static {
        System.loadLibrary("probe");
    }

    public static native int none();

    public static native String[] text(String value, boolean flag);

    public static native long wide(long address, double volts, int count);

    static native int arrays(double[] values, long[] addresses, int matrix[], String... names);

    public static native int generic(Map<String, Integer> table, final long last);

    public native void instance(short a, char b, byte c, float d, Object e);

    public static native int under_score(int deviceId, boolean second, int a, int b,
            boolean low, int c, int d, int e, double[] results);

    public static int notNative(long value) {
        return (int) value;
    }
}
