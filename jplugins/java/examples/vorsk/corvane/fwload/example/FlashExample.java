package vorsk.corvane.fwload.example;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import vorsk.corvane.fwload.NativeFunctions;

/**
 * Command-line use of the firmware loader:
 *
 * <pre>
 *   fwload-example list                         lists the Lumetra2 interfaces
 *   fwload-example [-d DEVICE] send TEXT        sends a text to the firmware and shows its answer
 *   fwload-example [-d DEVICE] flash FILE.hex   uploads new firmware, with a progress bar
 * </pre>
 *
 * Without -d the first listed interface is used. --version prints the version, --help the usage; any other option
 * is a usage error (exit 2).
 */
public final class FlashExample {
    private static final Pattern PACKET = Pattern.compile("Firmware upload: \r Packet = (\\d+) ");
    private static final int BAR_WIDTH = 40;

    private int totalPackets;  // 0 when unknown
    private boolean barShown;

    public static void main(String[] args) {
        System.exit(new FlashExample().run(args));
    }

    private int run(String[] args) {
        if (args.length == 1 && args[0].equals("--version")) {
            System.out.println("fwload-example " + version());
            return 0;
        }
        if (args.length == 1 && (args[0].equals("--help") || args[0].equals("-h"))) {
            System.out.println(USAGE);
            return 0;
        }
        String device = null;
        int i = 0;
        if (args.length >= 2 && args[0].equals("-d")) {
            device = args[1];
            i = 2;
        }
        if (i >= args.length || args[i].startsWith("-")) return usage();
        String command = args[i];
        NativeFunctions.setListener(this::show);

        if (command.equals("list")) {
            String[] devices = NativeFunctions.getDevicesList();
            if (devices.length == 0) System.out.println("no Lumetra2 interface attached");
            for (String d : devices) System.out.println(d);
            return 0;
        }
        if (i + 1 >= args.length || !(command.equals("send") || command.equals("flash"))) return usage();
        String argument = args[i + 1];

        if (device == null) {
            String[] devices = NativeFunctions.getDevicesList();
            if (devices.length == 0) {
                System.err.println("no Lumetra2 interface attached");
                return 1;
            }
            device = devices[0];
        }
        System.out.println("device: " + device);
        if (NativeFunctions.openDevice(device) != 0) return 1;
        try {
            if (command.equals("send")) {
                int result = NativeFunctions.sendText(argument);
                System.out.println("sendText: " + result);
                return result == 0 ? 0 : 1;
            }
            totalPackets = packetsOf(Paths.get(argument));
            int result = NativeFunctions.flashFirmware(argument);
            endBar();
            System.out.println("flashFirmware: " + result);
            return result == 0 ? 0 : 1;
        } finally {
            NativeFunctions.closeDevice();
        }
    }

    private static final String USAGE =
            "usage: fwload-example list | [-d DEVICE] send TEXT | [-d DEVICE] flash FILE.hex | --version | --help";

    private static int usage() {
        System.err.println(USAGE);
        return 2;
    }

    /** The release this jar belongs to, from its manifest. */
    static String version() {
        String v = FlashExample.class.getPackage().getImplementationVersion();
        return v != null ? v : "unknown";
    }

    /** Receives every message of the library. */
    private void show(int kind, String text) {
        Matcher packet = PACKET.matcher(text);
        if (kind == NativeFunctions.KIND_PROGRESS && packet.matches()) {
            drawBar(Integer.parseInt(packet.group(1)));
            return;
        }
        if (kind == NativeFunctions.KIND_PROGRESS && text.equals("Packed transmitted.")) return;  // one per packet
        endBar();
        if (kind == NativeFunctions.KIND_DATA) {
            System.out.println("  < " + text);
        } else if (kind == NativeFunctions.KIND_ERROR) {
            System.out.println("error: " + text);
        } else {
            System.out.println(text);
        }
    }

    private void drawBar(int packet) {
        StringBuilder line = new StringBuilder("\r[");
        if (totalPackets > 0) {
            int filled = (int) ((long) Math.min(packet, totalPackets) * BAR_WIDTH / totalPackets);
            line.append(repeat('#', filled)).append(repeat(' ', BAR_WIDTH - filled)).append("] ");
            line.append(packet).append('/').append(totalPackets).append(" packets");
        } else {
            line.append(repeat('#', Math.min(packet, BAR_WIDTH))).append("] ").append(packet).append(" packets");
        }
        System.out.print(line);
        System.out.flush();
        barShown = true;
    }

    private static String repeat(char c, int n) {
        char[] chars = new char[Math.max(0, n)];
        java.util.Arrays.fill(chars, c);
        return new String(chars);
    }

    private void endBar() {
        if (barShown) System.out.println();
        barShown = false;
    }

    /**
     * The number of packets the upload will send (highest data address / 256 + 1), read from the file only for
     * the bar's length; 0 when the file cannot be read (the library reports that itself).
     */
    static int packetsOf(Path hex) {
        int highest = 0;
        try {
            for (String line : Files.readAllLines(hex, StandardCharsets.ISO_8859_1)) {
                if (line.length() < 9 || line.charAt(0) != ':') continue;
                int length = Integer.parseInt(line.substring(1, 3), 16);
                int address = Integer.parseInt(line.substring(3, 7), 16);
                int type = Integer.parseInt(line.substring(7, 9), 16);
                if (type == 1) break;
                if (length > 0) highest = Math.max(highest, Math.min(address + length - 1, 0xFFFF));
            }
        } catch (IOException | NumberFormatException | IndexOutOfBoundsException e) {
            return 0;
        }
        return highest / 256 + 1;
    }
}
