package vorsk.corvane.fwload;

import java.util.function.BiConsumer;

/**
 * The firmware loader's native library (loaderlib): lists the USB readout interfaces, opens one, talks to its
 * firmware and uploads new firmware from an Intel HEX file. Every message of the library (data lines received
 * from the device, progress, errors) arrives through {@link #callbackFunction} on the thread that made the native
 * call, and is handed to the listener set with {@link #setListener}.
 *
 * <p>The methods share one device link and must be called one at a time.
 */
public final class NativeFunctions {
    /** Message kind: a line of data received from the device. */
    public static final int KIND_DATA = 0;
    /** Message kind: progress or success information. */
    public static final int KIND_PROGRESS = 1;
    /** Message kind: an error. */
    public static final int KIND_ERROR = 2;

    private static final BiConsumer<Integer, String> IGNORE = (kind, text) -> {};
    private static volatile BiConsumer<Integer, String> listener = IGNORE;

    static {
        System.loadLibrary("loaderlib");
    }

    private NativeFunctions() {}

    /**
     * Sets who receives the library's messages (null: nobody). An exception the listener throws ends the delivery
     * of messages for the running native call and is thrown by that call once the native work is done.
     */
    public static void setListener(BiConsumer<Integer, String> newListener) {
        listener = newListener != null ? newListener : IGNORE;
    }

    /** Called by the native library for each message; {@code text} may contain a carriage return. */
    public static void callbackFunction(int kind, String text) {
        listener.accept(kind, text);
    }

    /** Descriptions of the attached interfaces that begin with "Lumetra2 ", in the driver's order. */
    public static native String[] getDevicesList();

    /** Opens the interface with this description: 0, or -1 when it could not be opened. */
    public static native int openDevice(String device);

    /** Closes the open interface: 0, or -1 when none was open. */
    public static native int closeDevice();

    /** Sends the text to the firmware as it is, waits 1 s and reports the answer: 0, or -1 when it could not be sent. */
    public static native int sendText(String text);

    /** Reports what the interface has sent since the last drain; always 0. */
    public static native int receiveData();

    /**
     * Loads the Intel HEX file and uploads it through the interface's boot loader: 0, -1 (no device open or file
     * not readable), -2 to -8 (file format), -9 to -13 (upload), -14 (the boot loader's answer could not be read),
     * -15 (the new firmware did not answer its version queries).
     */
    public static native int flashFirmware(String fileName);

    /** Asks the host to close its own connection to its device (operation 0 of the host's device record). */
    public static native int closeDtxDevice(long hostRecord);

    /** Asks the host to reopen its connection to its device (operation 1 of the host's device record). */
    public static native int reopenDtxDevice(long hostRecord);
}
