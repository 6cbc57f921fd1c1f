package vorsk.corvane.fwload;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import vorsk.corvane.fwload.Messages.Message;
import vorsk.corvane.sim.SimHostRecord;

/**
 * loaderlib in a real virtual machine against the simulated USB interfaces. The run's environment attaches two
 * interfaces, "Lumetra2 USB Simulated" and "FT232R USB UART", and names the file where the simulated boot loader
 * dumps each image it accepts (LUMETRA_SIM_FLASH_DUMP).
 */
class NativeFunctionsTest {
    static final String DEVICE = "Lumetra2 USB Simulated";

    final Messages messages = new Messages();

    @TempDir
    Path dir;

    @BeforeEach
    void startClosed() {
        NativeFunctions.setListener(null);
        NativeFunctions.closeDevice();
        NativeFunctions.setListener(messages);
    }

    @AfterEach
    void close() {
        NativeFunctions.setListener(null);
        NativeFunctions.closeDevice();
    }

    @Test
    void deviceListHoldsOnlyTheLumetra2Interface() {
        String[] list = NativeFunctions.getDevicesList();
        assertEquals(String[].class, list.getClass());
        assertArrayEquals(new String[] {DEVICE}, list);
        assertEquals(List.of(), messages.all());
    }

    @Test
    void openAndCloseReportAndReturnTheirResults() {
        assertEquals(0, NativeFunctions.openDevice(DEVICE));
        assertEquals(List.of(new Message(1, "Device opened.")), messages.all());
        assertEquals(0, NativeFunctions.receiveData());  // nothing queued: nothing shown
        assertEquals(0, NativeFunctions.closeDevice());
        assertEquals(-1, NativeFunctions.closeDevice());
        assertEquals(List.of(new Message(1, "Device opened.")), messages.all());

        messages.clear();
        assertEquals(-1, NativeFunctions.openDevice("Lumetra2 Not Attached"));
        assertEquals(List.of(new Message(2,
                "Device could not be opened. Try disconnect device cable and connect it again.")), messages.all());
    }

    @Test
    void sentTextIsConfirmedThenTheFirmwaresAnswerFollows() {
        assertEquals(0, NativeFunctions.openDevice(DEVICE));
        messages.clear();
        assertEquals(0, NativeFunctions.sendText("status"));
        assertEquals(List.of(new Message(1, "Command sent."), new Message(0, "OK")), messages.all());
    }

    @Test
    void withNoDeviceOpenNothingReachesADeviceOrTheFile() throws Exception {
        Path good = HexFiles.write(dir.resolve("good.hex"), HexFiles.record(0, 1, 2, 3) + HexFiles.END);
        assertEquals(-1, NativeFunctions.closeDevice());
        assertEquals(-1, NativeFunctions.flashFirmware(good.toString()));
        assertEquals(-1, NativeFunctions.flashFirmware(dir.resolve("missing.hex").toString()));
        assertEquals(0, NativeFunctions.receiveData());
        assertEquals(List.of(), messages.all());

        assertEquals(-1, NativeFunctions.sendText("i"));
        assertEquals(List.of(new Message(2, "Error sending command")), messages.all());
    }

    @Test
    void flashUploadsExactlyTheFilesImage() throws Exception {
        assertEquals("UTF-8", System.getProperty("sun.jnu.encoding"),
                "the run needs a UTF-8 locale (LC_ALL=C.UTF-8) to name files with accented letters");
        Path dump = Path.of(System.getenv("LUMETRA_SIM_FLASH_DUMP"));
        Files.deleteIfExists(dump);
        // Two records with a gap, so that the image needs two packets and holds bytes no record wrote.
        int[] first = new int[16];
        for (int i = 0; i < first.length; i++) first[i] = 0xF0 + i;
        Path hex = HexFiles.write(dir.resolve("fïrmwäre-é.hex"),
                HexFiles.record(0x0000, first) + HexFiles.record(0x0105, 0xDE, 0xAD, 0xBE, 0xEF) + HexFiles.END);

        assertEquals(0, NativeFunctions.openDevice(DEVICE));
        messages.clear();
        assertEquals(0, NativeFunctions.flashFirmware(hex.toString()));

        byte[] expected = new byte[512];
        for (int i = 0; i < first.length; i++) expected[i] = (byte) first[i];
        expected[0x105] = (byte) 0xDE;
        expected[0x106] = (byte) 0xAD;
        expected[0x107] = (byte) 0xBE;
        expected[0x108] = (byte) 0xEF;
        assertArrayEquals(expected, Files.readAllBytes(dump));

        assertEquals(List.of("Image created.", "Initiating boot loader.", "Erasing current firmware...",
                "Firmware Erased.", "Firmware upload: \r Packet = 1 ", "Packed transmitted.",
                "Firmware upload: \r Packet = 2 ", "Packed transmitted.", "Image transmited OK.",
                "Firmware upload finished.", "Flush finished, new firmware started.", "Firmware version asked.",
                "Firmware version asked."), messages.texts(1));
        assertEquals(List.of(), messages.texts(2));
        assertTrue(messages.texts(0).size() >= 2, "the firmware's answers are shown: " + messages.all());
    }

    static Stream<Arguments> badHexFiles() {
        return Stream.of(
                Arguments.of("hello\n", -2, "Bad file format (missing ':')"),
                Arguments.of(HexFiles.record(0, 1) + "\n" + HexFiles.END, -2, "Bad file format (missing ':')"),
                Arguments.of(":G0000000\n", -3, "Bad file format (bad record length)."),
                Arguments.of(":01ZZZZ0041BE\n", -4, "Bad file format (bad address)."),
                Arguments.of(":010000ZZ41BE\n", -5, "Bad file format (bad data type)."),
                Arguments.of(":0200000041\n", -6, "Bad file format (bad data)."),
                Arguments.of(":04FFFE0001020304F5\n", -7, "Bad file format (address overflow)."),
                Arguments.of(":0100000041\n", -8, "Bad file format (checksum)."));
    }

    @ParameterizedTest
    @MethodSource("badHexFiles")
    void hexFileErrorsReportTheLoadersTextAndCodeWithoutTouchingTheDevice(String content, int code, String text)
            throws Exception {
        Path hex = HexFiles.write(dir.resolve("bad.hex"), content);
        assertEquals(0, NativeFunctions.openDevice(DEVICE));
        messages.clear();
        assertEquals(code, NativeFunctions.flashFirmware(hex.toString()));
        // Only the error: had anything been sent, the boot loader's answers and the progress texts would follow.
        assertEquals(List.of(new Message(2, text)), messages.all());
    }

    @Test
    void unreadableFilesGiveMinusOneSilently() {
        assertEquals(0, NativeFunctions.openDevice(DEVICE));
        messages.clear();
        assertEquals(-1, NativeFunctions.flashFirmware(dir.toString()));
        assertEquals(-1, NativeFunctions.flashFirmware(dir.resolve("missing.hex").toString()));
        assertEquals(List.of(), messages.all());
    }

    @Test
    void nullArgumentsThrowNullPointerExceptionNamingTheParameter() {
        record Case(String parameter, Runnable call) {}
        for (Case c : List.of(new Case("device", () -> NativeFunctions.openDevice(null)),
                new Case("text", () -> NativeFunctions.sendText(null)),
                new Case("fileName", () -> NativeFunctions.flashFirmware(null)))) {
            NullPointerException e = assertThrows(NullPointerException.class, c.call::run);
            assertEquals("Getting const char for \"" + c.parameter + "\" failed.", e.getMessage());
        }
        assertEquals(List.of(), messages.all());
        assertEquals(-1, NativeFunctions.closeDevice());  // nothing was opened on the way
    }

    @Test
    void aListenerThatThrowsEndsTheDeliveryAndItsExceptionSurfacesAfterTheWork() {
        AtomicInteger calls = new AtomicInteger();
        NativeFunctions.setListener((kind, text) -> {
            calls.incrementAndGet();
            throw new IllegalStateException("listener failed on " + text);
        });
        IllegalStateException e =
                assertThrows(IllegalStateException.class, () -> NativeFunctions.openDevice(DEVICE));
        assertEquals("listener failed on Device opened.", e.getMessage());

        // The open itself went through; "Command sent." fails in the listener and the answer is not delivered.
        calls.set(0);
        e = assertThrows(IllegalStateException.class, () -> NativeFunctions.sendText("status"));
        assertEquals("listener failed on Command sent.", e.getMessage());
        assertEquals(1, calls.get());

        NativeFunctions.setListener(messages);
        assertEquals(0, NativeFunctions.closeDevice());
    }

    @Test
    void hostRecordOperationsAreCalledWithTheRecordsArgument() {
        try (SimHostRecord record = SimHostRecord.create(7, -3)) {
            assertEquals(7, NativeFunctions.closeDtxDevice(record.address()));
            assertEquals(1, record.closeCalls());
            assertEquals(0, record.reopenCalls());
            assertEquals(-3, NativeFunctions.reopenDtxDevice(record.address()));
            assertEquals(-3, NativeFunctions.reopenDtxDevice(record.address()));
            assertEquals(1, record.closeCalls());
            assertEquals(2, record.reopenCalls());
        }
        assertEquals(-1, NativeFunctions.closeDtxDevice(0));
        assertEquals(-1, NativeFunctions.reopenDtxDevice(0));
        assertEquals(List.of(), messages.all());
    }
}
