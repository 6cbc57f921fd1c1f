// JNI shim of the simulated host for Java tests (class vorsk.corvane.sim.SimHost): a host with N simulated
// detectors and a seed, its table address for a JNI library's initialize, failure injection, the journal, the
// DACs and the detectors' ground truth. Errors become Java exceptions; none of ours crosses into the VM.

#include <jni.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/SimHost.h"

namespace {

// Throws a new Java exception of the named class. If an exception is already pending it does
// nothing. If FindClass fails, FindClass leaves its own error pending, so the caller still returns
// with an exception set. The local class reference is deleted because shims may run many times
// within one native frame.
void throwNew(JNIEnv* env, const char* className, const std::string& message) {
    if (env->ExceptionCheck()) return;  // the first problem is the one reported
    jclass type = env->FindClass(className);
    if (type) {
        env->ThrowNew(type, message.c_str());
        env->DeleteLocalRef(type);
    }
}

// Handle 0, which create0 returns on failure, becomes an IllegalStateException and a null result.
// Any other value is cast straight to the host pointer, so callers only need to test for null.
sim::SimHost* hostOf(JNIEnv* env, jlong handle) {
    auto* host = reinterpret_cast<sim::SimHost*>(static_cast<std::uintptr_t>(handle));
    if (!host) throwNew(env, "java/lang/IllegalStateException", "the simulated host is closed");
    return host;
}

// The JVM buffer is copied into a std::string and released before returning. The result therefore
// outlives the JNI call. A null Java string gives NullPointerException and nullopt.
std::optional<std::string> textOf(JNIEnv* env, jstring text) {
    if (!text) {
        throwNew(env, "java/lang/NullPointerException", "null text");
        return std::nullopt;
    }
    const char* chars = env->GetStringUTFChars(text, nullptr);
    if (!chars) return std::nullopt;  // OutOfMemoryError pending
    std::string copy(chars);
    env->ReleaseStringUTFChars(text, chars);
    return copy;
}

// Returns nullopt with a Java exception pending in both failure cases: closed host
// (IllegalStateException) or unknown device (IllegalArgumentException, e.g. "no device 7").
// Callers just return their own failure value.
std::optional<sim::detector::DetectorTruth> truthOf(JNIEnv* env, jlong handle, jint device) {
    sim::SimHost* host = hostOf(env, handle);
    if (!host) return std::nullopt;
    auto truth = host->truth(device);
    if (!truth) throwNew(env, "java/lang/IllegalArgumentException", "no device " + std::to_string(device));
    return truth;
}

// If NewDoubleArray fails it returns null with OutOfMemoryError pending, and the copy is skipped.
jdoubleArray doubles(JNIEnv* env, const std::vector<double>& values) {
    jdoubleArray array = env->NewDoubleArray(static_cast<jsize>(values.size()));
    if (array) env->SetDoubleArrayRegion(array, 0, static_cast<jsize>(values.size()), values.data());
    return array;
}

// Calls value(truth, p) for p = 0 up to kPixels-1 in order, so element p of the Java array belongs
// to pixel p.
template <class F>
jdoubleArray perPixel(JNIEnv* env, jlong handle, jint device, F value) {
    auto truth = truthOf(env, handle, device);
    if (!truth) return nullptr;
    std::vector<double> values(sim::detector::kPixels);
    for (int p = 0; p < sim::detector::kPixels; ++p) values[p] = value(*truth, p);
    return doubles(env, values);
}

// Runs body; a C++ exception becomes a Java RuntimeException.
template <class R, class F>
R guarded(JNIEnv* env, R failed, F body) {
    try {
        return body();
    } catch (const std::exception& e) {
        throwNew(env, "java/lang/RuntimeException", e.what());
    } catch (...) {
        throwNew(env, "java/lang/RuntimeException", "simulated host failure");
    }
    // Reached only after a catch, so a caller seeing the failed value also has a RuntimeException
    // pending.
    return failed;
}

}  // namespace

extern "C" {

// The detector count is checked before the single-host rule, so create0(65, seed) reports the
// range error even while another host is open. The seed's bits are reinterpreted as unsigned, so a
// negative Java long is a valid seed.
JNIEXPORT jlong JNICALL Java_vorsk_corvane_sim_SimHost_create0(JNIEnv* env, jclass, jint detectors, jlong seed) {
    if (detectors < 0 || detectors > 64) {
        throwNew(env, "java/lang/IllegalArgumentException", "detectors must be 0 to 64");
        return 0;
    }
    if (sim::SimHost::active()) {
        throwNew(env, "java/lang/IllegalStateException", "another simulated host is open in this process");
        return 0;
    }
    return guarded<jlong>(env, 0, [&] {
        auto host =
            std::make_unique<sim::SimHost>(sim::detectorHostOptions(detectors, static_cast<std::uint64_t>(seed)));
        // release hands ownership to the Java side; the pointer is deleted only by free.
        return static_cast<jlong>(reinterpret_cast<std::uintptr_t>(host.release()));
    });
}

// A zero handle deletes nullptr and is a no-op, so freeing twice through a handle reset to 0 is
// harmless. Exceptions thrown by the destructor surface as RuntimeException.
JNIEXPORT void JNICALL Java_vorsk_corvane_sim_SimHost_free(JNIEnv* env, jclass, jlong handle) {
    guarded<int>(env, 0, [&] {
        delete reinterpret_cast<sim::SimHost*>(static_cast<std::uintptr_t>(handle));
        return 0;
    });
}

JNIEXPORT jlong JNICALL Java_vorsk_corvane_sim_SimHost_table(JNIEnv* env, jclass, jlong handle) {
    sim::SimHost* host = hostOf(env, handle);
    // On a closed host this returns 0 with IllegalStateException pending.
    return host ? static_cast<jlong>(reinterpret_cast<std::uintptr_t>(host->table())) : 0;
}

// Checks run in this order: host, operation text, mode text, mode parse, operation name.
// setFailure(x, "sometimes") reports the mode as "expected next, always or off: sometimes" even if
// x is also unknown.
JNIEXPORT void JNICALL Java_vorsk_corvane_sim_SimHost_setFailure(JNIEnv* env, jclass, jlong handle, jstring operation,
                                                                 jstring mode) {
    sim::SimHost* host = hostOf(env, handle);
    if (!host) return;
    const auto op = textOf(env, operation);
    if (!op) return;
    const auto how = textOf(env, mode);
    if (!how) return;
    const auto parsed = sim::parseFailureMode(*how);
    // throwNew returns void, so return throwNew(...) both throws and leaves this void function.
    if (!parsed) return throwNew(env, "java/lang/IllegalArgumentException", "expected next, always or off: " + *how);
    if (!host->isKnownOperation(*op))
        return throwNew(env, "java/lang/IllegalArgumentException", "unknown operation " + *op);
    host->setFailure(*op, *parsed);
}

JNIEXPORT jobjectArray JNICALL Java_vorsk_corvane_sim_SimHost_journal(JNIEnv* env, jclass, jlong handle) {
    sim::SimHost* host = hostOf(env, handle);
    if (!host) return nullptr;
    // guarded gives an empty vector on failure, which looks like an empty journal; the
    // ExceptionCheck below tells the two apart.
    const auto entries = guarded<std::vector<sim::JournalEntry>>(env, {}, [&] { return host->journal(); });
    if (env->ExceptionCheck()) return nullptr;
    jclass stringClass = env->FindClass("java/lang/String");
    if (!stringClass) return nullptr;
    // The array starts with null elements and is filled line by line.
    jobjectArray lines = env->NewObjectArray(static_cast<jsize>(entries.size()), stringClass, nullptr);
    env->DeleteLocalRef(stringClass);
    if (!lines) return nullptr;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Journal texts are ours and ASCII apart from paths and log messages: modified UTF-8 takes them as
        // long as they hold no NUL, which a C string cannot.
        jstring line = env->NewStringUTF(entries[i].line().c_str());
        // If NewStringUTF fails, the half-filled array is dropped and OutOfMemoryError stays
        // pending.
        if (!line) return nullptr;
        env->SetObjectArrayElement(lines, static_cast<jsize>(i), line);
        // Each line's local reference is deleted so that a long journal does not pile up local
        // references.
        env->DeleteLocalRef(line);
    }
    return lines;
}

JNIEXPORT void JNICALL Java_vorsk_corvane_sim_SimHost_clearJournal(JNIEnv* env, jclass, jlong handle) {
    if (sim::SimHost* host = hostOf(env, handle)) host->clearJournal();
}

JNIEXPORT jintArray JNICALL Java_vorsk_corvane_sim_SimHost_dacs(JNIEnv* env, jclass, jlong handle, jint device) {
    // The DAC values are widened element by element into jint before the Java copy.
    auto truth = truthOf(env, handle, device);
    if (!truth) return nullptr;
    const auto& dacs = truth->dacs();
    std::vector<jint> values(dacs.begin(), dacs.end());
    jintArray array = env->NewIntArray(static_cast<jsize>(values.size()));
    if (array) env->SetIntArrayRegion(array, 0, static_cast<jsize>(values.size()), values.data());
    return array;
}

// Returns -1 with an exception pending for a closed host, a null array or an out-of-range value.
// Otherwise it returns whatever host->setDacs returns.
JNIEXPORT jint JNICALL Java_vorsk_corvane_sim_SimHost_setDacs(JNIEnv* env, jclass, jlong handle, jint device,
                                                              jintArray values) {
    sim::SimHost* host = hostOf(env, handle);
    if (!host) return -1;
    if (!values) {
        throwNew(env, "java/lang/NullPointerException", "null values");
        return -1;
    }
    const jsize n = env->GetArrayLength(values);
    std::vector<jint> ints(static_cast<std::size_t>(n));
    env->GetIntArrayRegion(values, 0, n, ints.data());
    std::vector<std::uint16_t> codes;
    // Every value is checked before the host is called, so a bad entry never causes a partial
    // write. [0, 65535] passes; [5, 70000] throws on 70000 and writes nothing.
    for (jint v : ints) {
        if (v < 0 || v > 0xFFFF) {
            throwNew(env, "java/lang/IllegalArgumentException", "DAC value out of range: " + std::to_string(v));
            return -1;
        }
        codes.push_back(static_cast<std::uint16_t>(v));
    }
    return guarded<jint>(env, -1, [&] { return host->setDacs(device, codes.data(), n, 0); });
}

JNIEXPORT jbyteArray JNICALL Java_vorsk_corvane_sim_SimHost_pixelConfig(JNIEnv* env, jclass, jlong handle,
                                                                        jint device) {
    auto truth = truthOf(env, handle, device);
    if (!truth) return nullptr;
    const auto& image = truth->config();
    // Bytes are copied as they are; in Java, config bytes of 128 to 255 read as negative values.
    jbyteArray array = env->NewByteArray(static_cast<jsize>(image.size()));
    if (array)
        env->SetByteArrayRegion(array, 0, static_cast<jsize>(image.size()),
                                reinterpret_cast<const jbyte*>(image.data()));
    return array;
}

JNIEXPORT jint JNICALL Java_vorsk_corvane_sim_SimHost_threshold(JNIEnv* env, jclass, jlong handle, jint device) {
    auto truth = truthOf(env, handle, device);
    // Returns -1 when the host is closed or the device is unknown, with an exception pending.
    return truth ? truth->threshold() : -1;
}

JNIEXPORT jdoubleArray JNICALL Java_vorsk_corvane_sim_SimHost_edges(JNIEnv* env, jclass, jlong handle, jint device,
                                                                    jdouble seconds, jint level) {
    // A negative level is clamped to 0 (level -3 becomes 0), and seconds pass through unchanged.
    const sim::detector::Exposure exposure{seconds, static_cast<std::uint32_t>(level < 0 ? 0 : level)};
    return perPixel(env, handle, device,
                    [&](const sim::detector::DetectorTruth& t, int p) { return t.edge(p, exposure); });
}

JNIEXPORT jdoubleArray JNICALL Java_vorsk_corvane_sim_SimHost_trimEdges(JNIEnv* env, jclass, jlong handle, jint device,
                                                                        jint adjustment, jboolean thrnOn) {
    // The adjustment range is checked before the host or device, so a bad adjustment is reported
    // first.
    if (adjustment < 0 || adjustment > 15) {
        throwNew(env, "java/lang/IllegalArgumentException", "adjustment must be 0 to 15");
        return nullptr;
    }
    // Only JNI_TRUE counts as on; any other jboolean value means off.
    const sim::detector::Trim trim{adjustment, thrnOn == JNI_TRUE};
    return perPixel(env, handle, device, [&](const sim::detector::DetectorTruth& t, int p) { return t.edge(p, trim); });
}

JNIEXPORT jdoubleArray JNICALL Java_vorsk_corvane_sim_SimHost_baselines(JNIEnv* env, jclass, jlong handle,
                                                                        jint device) {
    // Same per-pixel pattern as edges, with no extra inputs.
    return perPixel(env, handle, device, [](const sim::detector::DetectorTruth& t, int p) { return t.baseline(p); });
}

JNIEXPORT jdoubleArray JNICALL Java_vorsk_corvane_sim_SimHost_noiseWidths(JNIEnv* env, jclass, jlong handle,
                                                                          jint device) {
    return perPixel(env, handle, device, [](const sim::detector::DetectorTruth& t, int p) { return t.noiseWidth(p); });
}

JNIEXPORT jdoubleArray JNICALL Java_vorsk_corvane_sim_SimHost_gains(JNIEnv* env, jclass, jlong handle, jint device) {
    return perPixel(env, handle, device, [](const sim::detector::DetectorTruth& t, int p) { return t.gain(p); });
}

JNIEXPORT jdouble JNICALL Java_vorsk_corvane_sim_SimHost_meanGain(JNIEnv* env, jclass, jlong handle, jint device,
                                                                  jboolean highGain) {
    auto truth = truthOf(env, handle, device);
    // Returns 0.0 on failure, with the exception from truthOf pending.
    return truth ? truth->meanGain(highGain == JNI_TRUE) : 0.0;
}

JNIEXPORT void JNICALL Java_vorsk_corvane_sim_SimHost_preset(JNIEnv* env, jclass, jlong handle, jint device,
                                                             jstring name) {
    sim::SimHost* host = hostOf(env, handle);
    if (!host) return;
    const auto preset = textOf(env, name);
    if (!preset) return;
    std::string why;
    // If the host throws, guarded returns 0, which skips the IllegalArgumentException. Only a
    // nonzero result turns the host's why text into one.
    if (guarded<int>(env, 0, [&] { return host->setDetectorPreset(device, *preset, &why); }) != 0)
        throwNew(env, "java/lang/IllegalArgumentException", why);
}

JNIEXPORT void JNICALL Java_vorsk_corvane_sim_SimHost_set(JNIEnv* env, jclass, jlong handle, jint device, jstring knob,
                                                          jstring value) {
    sim::SimHost* host = hostOf(env, handle);
    if (!host) return;
    const auto name = textOf(env, knob);
    if (!name) return;
    const auto text = textOf(env, value);
    if (!text) return;
    std::string why;
    // Knob name and value are both read before the host is called; a null in either one stops with
    // NullPointerException.
    if (guarded<int>(env, 0, [&] { return host->setDetectorKnob(device, *name, *text, &why); }) != 0)
        throwNew(env, "java/lang/IllegalArgumentException", why);
}

JNIEXPORT jintArray JNICALL Java_vorsk_corvane_sim_SimHost_defects(JNIEnv* env, jclass, jlong handle, jint device) {
    auto truth = truthOf(env, handle, device);
    if (!truth) return nullptr;
    std::vector<jint> values(sim::detector::kPixels);
    // Like perPixel but with integer results: element p holds pixel p's defect value.
    for (int p = 0; p < sim::detector::kPixels; ++p) values[static_cast<std::size_t>(p)] = truth->defects(p);
    jintArray array = env->NewIntArray(static_cast<jsize>(values.size()));
    if (array) env->SetIntArrayRegion(array, 0, static_cast<jsize>(values.size()), values.data());
    return array;
}

JNIEXPORT jintArray JNICALL Java_vorsk_corvane_sim_SimHost_badColumns(JNIEnv* env, jclass, jlong handle, jint device) {
    auto truth = truthOf(env, handle, device);
    if (!truth) return nullptr;
    // The array's length is the number of bad columns and may be 0.
    const auto columns = truth->badColumns();
    std::vector<jint> values(columns.begin(), columns.end());
    jintArray array = env->NewIntArray(static_cast<jsize>(values.size()));
    if (array) env->SetIntArrayRegion(array, 0, static_cast<jsize>(values.size()), values.data());
    return array;
}

}  // extern "C"
