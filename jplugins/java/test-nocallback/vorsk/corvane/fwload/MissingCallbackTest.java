package vorsk.corvane.fwload;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import org.junit.jupiter.api.Test;

/** Runs against a NativeFunctions class that lacks callbackFunction; the default simulated interface is attached. */
class MissingCallbackTest {
    static final String MISSING = "Java bridge[callbackFunction] Getting method id failed.";

    @Test
    void aMissingCallbackLeavesItsNullPointerExceptionAndTheLibraryKeepsWorking() {
        NullPointerException e = assertThrows(NullPointerException.class,
                () -> NativeFunctions.openDevice("Lumetra2 Not Attached"));
        assertEquals(MISSING, e.getMessage());

        // "Device opened." cannot be delivered, but the device is open; the answer after "Command sent." is
        // skipped while the first exception is pending, and that first exception is the one Java sees.
        e = assertThrows(NullPointerException.class, () -> NativeFunctions.openDevice("Lumetra2 USB Simulated"));
        assertEquals(MISSING, e.getMessage());
        e = assertThrows(NullPointerException.class, () -> NativeFunctions.sendText("status"));
        assertEquals(MISSING, e.getMessage());
        assertEquals(0, NativeFunctions.closeDevice());
        assertEquals(-1, NativeFunctions.closeDevice());
    }
}
