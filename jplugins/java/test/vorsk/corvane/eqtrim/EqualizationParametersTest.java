package vorsk.corvane.eqtrim;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;

import java.io.IOException;
import java.lang.reflect.Field;
import java.lang.reflect.Modifier;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;

/**
 * The Java parameter class against trimlib's parameter table (written by the build into the file that
 * EQ_PARAMETER_TABLE names): the same fields, of the same types, with the table's initial values as defaults.
 */
class EqualizationParametersTest {
    @Test
    void theClassHasTheTablesFieldsTypesAndDefaults() throws IOException, ReflectiveOperationException {
        String path = System.getenv("EQ_PARAMETER_TABLE");
        assertNotNull(path, "EQ_PARAMETER_TABLE names the table file");
        List<String> lines = Files.readAllLines(Path.of(path));
        EqualizationParameters defaults = new EqualizationParameters();

        List<String> tableNames = new ArrayList<>();
        for (String line : lines) {
            String[] row = line.split(" ");
            assertEquals(3, row.length, line);
            String name = row[0];
            tableNames.add(name);
            Field field = EqualizationParameters.class.getField(name);
            double initial = Double.parseDouble(row[2]);
            switch (row[1]) {
                case "I" -> {
                    assertEquals(int.class, field.getType(), name);
                    assertEquals(initial, field.getInt(defaults), name);
                }
                case "Z" -> {
                    assertEquals(boolean.class, field.getType(), name);
                    assertEquals(initial != 0, field.getBoolean(defaults), name);
                }
                case "D" -> {
                    assertEquals(double.class, field.getType(), name);
                    assertEquals(initial, field.getDouble(defaults), 0.0, name);
                }
                default -> throw new AssertionError("unknown type in " + line);
            }
        }

        // And no field that the native side would never read.
        List<String> classNames = new ArrayList<>();
        for (Field f : EqualizationParameters.class.getFields())
            if (!Modifier.isStatic(f.getModifiers())) classNames.add(f.getName());
        classNames.sort(null);
        tableNames.sort(null);
        assertEquals(tableNames, classNames);
    }
}
