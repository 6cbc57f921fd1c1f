package vorsk.corvane.fwload;

/** A NativeFunctions without callbackFunction, to see what loaderlib does when its callback is missing. */
public final class NativeFunctions {
    static {
        System.loadLibrary("loaderlib");
    }

    private NativeFunctions() {}

    public static native int openDevice(String device);

    public static native int closeDevice();

    public static native int sendText(String text);
}
