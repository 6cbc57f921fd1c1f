package vorsk.corvane.sim;

/**
 * A host device record of the simulated host, for tests of code that asks the host to close (operation 0) and
 * reopen (operation 1) its connection to a readout interface. Each operation counts its calls and returns the
 * result given at creation; an operation handed anything but the record's own argument returns -999.
 */
public final class SimHostRecord implements AutoCloseable {
    static {
        System.loadLibrary("simhostjni");
    }

    private long address;

    private SimHostRecord(long address) {
        this.address = address;
    }

    /** A new record whose close operation returns {@code closeResult} and reopen operation {@code reopenResult}. */
    public static SimHostRecord create(int closeResult, int reopenResult) {
        return new SimHostRecord(allocate(closeResult, reopenResult));
    }

    /** The record's address, as the host hands it to Java. */
    public long address() {
        return address;
    }

    public int closeCalls() {
        return closeCalls(address);
    }

    public int reopenCalls() {
        return reopenCalls(address);
    }

    @Override
    public void close() {
        if (address != 0) {
            free(address);
            address = 0;
        }
    }

    private static native long allocate(int closeResult, int reopenResult);

    private static native int closeCalls(long address);

    private static native int reopenCalls(long address);

    private static native void free(long address);
}
