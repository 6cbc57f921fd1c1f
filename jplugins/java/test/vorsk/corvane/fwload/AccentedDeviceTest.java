package vorsk.corvane.fwload;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.List;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import vorsk.corvane.fwload.Messages.Message;

/**
 * Device descriptions beyond ASCII: the run's environment attaches one simulated interface whose description
 * (UTF-8 in LUMETRA_SIM_DEVICES) holds accented letters, a euro sign and a character outside the 16-bit range.
 */
class AccentedDeviceTest {
    static final String DEVICE = "Lumetra2 Détecteur àéîõü € \uD83D\uDE00";

    @AfterEach
    void close() {
        NativeFunctions.setListener(null);
        NativeFunctions.closeDevice();
    }

    @Test
    void descriptionArrivesIntactAndOpensTheDevice() {
        Messages messages = new Messages();
        NativeFunctions.setListener(messages);
        assertArrayEquals(new String[] {DEVICE}, NativeFunctions.getDevicesList());
        assertEquals(0, NativeFunctions.openDevice(DEVICE));
        assertEquals(0, NativeFunctions.closeDevice());
        // A look-alike in plain ASCII is another description.
        assertEquals(-1, NativeFunctions.openDevice("Lumetra2 Detecteur aeiou E ?"));
        assertEquals(List.of(new Message(1, "Device opened."), new Message(2,
                "Device could not be opened. Try disconnect device cable and connect it again.")), messages.all());
    }
}
