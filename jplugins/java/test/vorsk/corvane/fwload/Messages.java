package vorsk.corvane.fwload;

import java.util.ArrayList;
import java.util.List;
import java.util.function.BiConsumer;
import java.util.stream.Collectors;

/** Records the messages the native library delivers through callbackFunction. */
final class Messages implements BiConsumer<Integer, String> {
    record Message(int kind, String text) {
        @Override
        public String toString() {
            return "(" + kind + ", \"" + text.replace("\r", "\\r") + "\")";
        }
    }

    private final List<Message> received = new ArrayList<>();

    @Override
    public synchronized void accept(Integer kind, String text) {
        received.add(new Message(kind, text));
    }

    synchronized List<Message> all() {
        return List.copyOf(received);
    }

    synchronized List<String> texts(int kind) {
        return received.stream().filter(m -> m.kind() == kind).map(Message::text).collect(Collectors.toList());
    }

    synchronized void clear() {
        received.clear();
    }
}
