package vorsk.corvane.bridge;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotSame;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.nio.charset.StandardCharsets;
import java.util.List;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The Java bridge in a real virtual machine (run under -Xcheck:jni; any JNI warning fails the run). */
class BridgeProbeTest {
    static final String INT_SIG = "(ILjava/lang/String;)I";
    static final String VOID_SIG = "(ILjava/lang/String;)V";

    @BeforeEach
    void reset() {
        BridgeProbe.reset();
    }

    @ParameterizedTest
    @CsvSource({
        "1, java.lang.OutOfMemoryError",
        "2, java.io.IOException",
        "3, java.lang.RuntimeException",
        "4, java.lang.IndexOutOfBoundsException",
        "5, java.lang.ArithmeticException",
        "6, java.lang.IllegalArgumentException",
        "7, java.lang.NullPointerException",
        "8, java.lang.RuntimeException",
        "9, java.lang.UnknownError",
        "0, java.lang.UnknownError",
        "10, java.lang.UnknownError",
        "-1, java.lang.UnknownError",
    })
    void exceptionKindsThrowTheirClass(int kind, String className) {
        Throwable t = assertThrows(Throwable.class, () -> BridgeProbe.throwKind(kind, "kind " + kind));
        assertEquals(className, t.getClass().getName());
        assertEquals("kind " + kind, t.getMessage());
    }

    @Test
    void narrowTextIsUtf8UpToTheFirstNul() {
        record Case(String java, byte[] narrow) {}
        List<Case> cases = List.of(
                new Case("", new byte[0]),
                new Case("Lumetra2 USB", "Lumetra2 USB".getBytes(StandardCharsets.US_ASCII)),
                new Case("fïrmwäre € \uD83D\uDE00.hex",
                        "fïrmwäre € \uD83D\uDE00.hex".getBytes(StandardCharsets.UTF_8)),
                new Case("\uD800x", new byte[] {(byte) 0xEF, (byte) 0xBF, (byte) 0xBD, 'x'}),  // lone surrogate
                new Case("ab\0cd", new byte[] {'a', 'b'}));
        for (Case c : cases) {
            assertEquals(0, BridgeProbe.narrowCode(c.java()));
            assertArrayEquals(c.narrow(), BridgeProbe.narrowBytes(c.java()), c.java());
        }
        assertEquals(-1, BridgeProbe.narrowCode(null));
        assertNull(BridgeProbe.narrowBytes(null));
    }

    @Test
    void callbackOnAJavaThreadRunsOnThatThreadWithItsArguments() {
        assertEquals(42, BridgeProbe.call(BridgeProbe.SELF, "intCallback", INT_SIG, 21, "Détecteur \uD83D\uDE00", false));
        assertEquals(-77, BridgeProbe.call(BridgeProbe.SELF, "voidCallback", VOID_SIG, 1, "", false));
        assertEquals(List.of(Thread.currentThread(), Thread.currentThread()), BridgeProbe.threads);
        assertEquals(List.of("Détecteur \uD83D\uDE00", ""), BridgeProbe.texts);
    }

    @Test
    void callbackFromAThreadTheVmDoesNotKnowAttachesAndDetachesIt() throws Exception {
        assertEquals(10, BridgeProbe.call(BridgeProbe.SELF, "intCallback", INT_SIG, 5, "first", true));
        assertEquals(12, BridgeProbe.call(BridgeProbe.SELF, "intCallback", INT_SIG, 6, "second", true));
        assertEquals(List.of("first", "second"), BridgeProbe.texts);
        Thread first = BridgeProbe.threads.get(0);
        Thread second = BridgeProbe.threads.get(1);
        assertNotSame(Thread.currentThread(), first);
        assertNotSame(first, second);
        // Detached threads have terminated as far as Java is concerned (the native side joined them already).
        first.join(5000);
        second.join(5000);
        assertFalse(first.isAlive());
        assertFalse(second.isAlive());
    }

    @Test
    void missingClassOrMethodLeavesANullPointerExceptionWithTheTaggedText() {
        NullPointerException e = assertThrows(NullPointerException.class,
                () -> BridgeProbe.call("Lvorsk/corvane/bridge/Missing;", "intCallback", INT_SIG, 1, "x", false));
        assertEquals("Java bridge[probeFrame] Getting class failed.", e.getMessage());
        e = assertThrows(NullPointerException.class,
                () -> BridgeProbe.call(BridgeProbe.SELF, "noSuchCallback", INT_SIG, 1, "x", false));
        assertEquals("Java bridge[probeMethod] Getting method id failed.", e.getMessage());
        e = assertThrows(NullPointerException.class,
                () -> BridgeProbe.call(BridgeProbe.SELF, "intCallback", VOID_SIG, 1, "x", false));
        assertEquals("Java bridge[probeMethod] Getting method id failed.", e.getMessage());
        assertEquals(List.of(), BridgeProbe.threads);

        // On a thread of its own the failure has no Java caller: the default comes back and nothing is thrown.
        assertEquals(-77, BridgeProbe.call("Lvorsk/corvane/bridge/Missing;", "intCallback", INT_SIG, 1, "x", true));
        // The bridge keeps working afterwards.
        assertEquals(2, BridgeProbe.call(BridgeProbe.SELF, "intCallback", INT_SIG, 1, "x", false));
    }

    @Test
    void aThrowingCallbackYieldsTheDefaultAndItsExceptionSurfacesOnlyOnAJavaThread() {
        IllegalStateException e = assertThrows(IllegalStateException.class,
                () -> BridgeProbe.call(BridgeProbe.SELF, "throwingCallback", INT_SIG, 1, "on java", false));
        assertEquals("callback failed: on java", e.getMessage());
        assertEquals(-77, BridgeProbe.call(BridgeProbe.SELF, "throwingCallback", INT_SIG, 1, "on native", true));
        assertEquals(2, BridgeProbe.threads.size());
        assertSame(Thread.currentThread(), BridgeProbe.threads.get(0));
        assertEquals(8, BridgeProbe.call(BridgeProbe.SELF, "intCallback", INT_SIG, 4, "after", true));
    }
}
