package vorsk.corvane.bridge;

import java.util.ArrayList;
import java.util.List;

/** Test-only natives (library jbridgeprobe) that hand the Java bridge's operations to the tests unchanged. */
final class BridgeProbe {
    static {
        System.loadLibrary("jbridgeprobe");
    }

    static final String SELF = "Lvorsk/corvane/bridge/BridgeProbe;";

    private BridgeProbe() {}

    /** throwJavaException with this kind and message. */
    static native void throwKind(int kind, String message);

    /** jstringToAnsi's result code. */
    static native int narrowCode(String s);

    /** jstringToAnsi's narrow text, or null when it fails. */
    static native byte[] narrowBytes(String s);

    /**
     * callJavaStatic of descriptor.method(kind, text) with the tags "probeNoEnv", "probeFrame", "probeMethod" and
     * the default result -77, made on the calling thread or on a new native thread that the VM does not know.
     */
    static native int call(String descriptor, String method, String signature, int kind, String text,
            boolean onNativeThread);

    // What the callbacks saw.
    static final List<Thread> threads = new ArrayList<>();
    static final List<String> texts = new ArrayList<>();

    static synchronized void reset() {
        threads.clear();
        texts.clear();
    }

    static synchronized int intCallback(int kind, String text) {
        threads.add(Thread.currentThread());
        texts.add(text);
        return kind * 2;
    }

    static synchronized void voidCallback(int kind, String text) {
        threads.add(Thread.currentThread());
        texts.add(text);
    }

    static synchronized int throwingCallback(int kind, String text) {
        threads.add(Thread.currentThread());
        throw new IllegalStateException("callback failed: " + text);
    }
}
