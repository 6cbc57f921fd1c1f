package vorsk.corvane.fwload;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;

/** Small Intel HEX files for the tests. */
final class HexFiles {
    private HexFiles() {}

    /** One data record with a correct checksum. */
    static String record(int address, int... bytes) {
        StringBuilder line = new StringBuilder(":");
        int sum = bytes.length + (address >> 8) + (address & 0xFF);
        line.append(String.format("%02X%04X00", bytes.length, address));
        for (int b : bytes) {
            line.append(String.format("%02X", b));
            sum += b;
        }
        line.append(String.format("%02X", (-sum) & 0xFF));
        return line.append('\n').toString();
    }

    static final String END = ":00000001FF\n";

    static Path write(Path file, String content) throws IOException {
        Files.write(file, content.getBytes(StandardCharsets.US_ASCII));
        return file;
    }
}
