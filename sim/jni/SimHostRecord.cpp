// JNI shim of the simulated host for Java tests: a host device record laid out as the host lays it out (first
// word: table of int(*)(void*) operations, second word: their argument), whose close (0) and reopen (1)
// operations count their calls and return configurable results.

#include <jni.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace {

constexpr std::uint32_t kStateMagic = 0x53484f52;  // tells a real argument from a wrong pointer
constexpr int kWrongArgument = -999;

struct RecordState {
    std::uint32_t magic = kStateMagic;
    int closeResult = 0;
    int reopenResult = 0;
    std::atomic<int> closeCalls{0};
    std::atomic<int> reopenCalls{0};
};

using HostOperation = int (*)(void*);

int closeConnection(void* argument) {
    auto* state = static_cast<RecordState*>(argument);
    if (state == nullptr || state->magic != kStateMagic) return kWrongArgument;
    ++state->closeCalls;
    return state->closeResult;
}

int reopenConnection(void* argument) {
    auto* state = static_cast<RecordState*>(argument);
    if (state == nullptr || state->magic != kStateMagic) return kWrongArgument;
    ++state->reopenCalls;
    return state->reopenResult;
}

const HostOperation kOperations[] = {closeConnection, reopenConnection};

// The record's two words come first; the state lives apart so that an operation handed the record itself
// instead of its second word is caught by the magic number.
struct HostRecord {
    const void* operations;
    void* argument;
};

struct Allocation {
    HostRecord record;
    RecordState state;
};

Allocation* fromAddress(jlong address) {
    return reinterpret_cast<Allocation*>(static_cast<std::uintptr_t>(address));
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_vorsk_corvane_sim_SimHostRecord_allocate(JNIEnv*, jclass, jint closeResult,
                                                                      jint reopenResult) {
    auto* allocation = new Allocation{};
    allocation->state.closeResult = closeResult;
    allocation->state.reopenResult = reopenResult;
    allocation->record.operations = kOperations;
    allocation->record.argument = &allocation->state;
    static_assert(offsetof(Allocation, record) == 0);
    return static_cast<jlong>(reinterpret_cast<std::uintptr_t>(&allocation->record));
}

JNIEXPORT jint JNICALL Java_vorsk_corvane_sim_SimHostRecord_closeCalls(JNIEnv*, jclass, jlong address) {
    return fromAddress(address)->state.closeCalls.load();
}

JNIEXPORT jint JNICALL Java_vorsk_corvane_sim_SimHostRecord_reopenCalls(JNIEnv*, jclass, jlong address) {
    return fromAddress(address)->state.reopenCalls.load();
}

JNIEXPORT void JNICALL Java_vorsk_corvane_sim_SimHostRecord_free(JNIEnv*, jclass, jlong address) {
    delete fromAddress(address);
}

}  // extern "C"
