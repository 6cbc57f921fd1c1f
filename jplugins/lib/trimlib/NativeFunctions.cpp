// trimlib's JNI layer: the native methods of vorsk.corvane.eqtrim.NativeFunctions and the Java progress sink.
// Every callback is made synchronously on the thread of the running native method.

#include <jni.h>

#include <cstdint>
#include <string>

#include "jplugins/lib/bridge/JavaBridge.h"
#include "jplugins/lib/bridge/JniHolders.h"
#include "jplugins/lib/trimlib/Bias.h"
#include "jplugins/lib/trimlib/EqParameters.h"
#include "jplugins/lib/trimlib/EqRegistry.h"
#include "jplugins/lib/trimlib/GainScan.h"
#include "jplugins/lib/trimlib/HostLink.h"

namespace {

constexpr char kClass[] = "Lvorsk/corvane/eqtrim/NativeFunctions;";

constexpr jbridge::CallSite kEqualizationProgress{
    kClass,
    "equalizationProgress",
    "(IDDDDIILjava/lang/String;)I",
    "jniequalizationProgressFunction",
    "equalizationProgress",
    "equalizationProgress",
};

constexpr jbridge::CallSite kThresholdFinderProgress{
    kClass,
    "thresholdFinderProgress",
    "(IIIII)I",
    "jnithresholdFinderProgressFunction",
    "thresholdFinderProgress",
    "thresholdFinderProgress",
};

class JavaProgressSink final : public trimlib::ProgressSink {
public:
    // The answers are ignored, and a failed report never stops the run.
    void equalizationProgress(const trimlib::EqualizationReport& r) override {
        jbridge::callJavaStatic(kEqualizationProgress, 0,
                                {r.deviceId, r.meanThl, r.meanThh, r.rmsThl, r.rmsThh, r.statCount1, r.statCount2,
                                 std::string_view(r.stageText)});
    }
    void thresholdFinderProgress(const trimlib::FinderReport& r) override {
        jbridge::callJavaStatic(kThresholdFinderProgress, 0, {r.deviceId, r.subGrid, r.threshold, r.active, r.percent});
    }
};

JavaProgressSink g_javaSink;

// Reads the parameter object's fields in the table's order into p; on a missing or mistyped field throws the
// NullPointerException that names it and returns false (an optional row's missing field keeps its initial value).
bool readParameters(JNIEnv* env, jobject params, trimlib::EqParameters& p) {
    if (params == nullptr) {
        jbridge::throwJavaException(env, jbridge::kNullPointer, "Java bridge[setEqParams] Creating class failed.");
        return false;
    }
    jbridge::LocalRef<jclass> cls(env, env->GetObjectClass(params));
    if (!cls) {
        jbridge::throwJavaException(env, jbridge::kNullPointer, "Java bridge[setEqParams] Creating class failed.");
        return false;
    }
    for (std::size_t i = 0; i < trimlib::kEqParameterCount; ++i) {
        const trimlib::EqParameter& row = trimlib::kEqParameters[i];
        const char signature[] = {static_cast<char>(row.type()), '\0'};
        const jfieldID id = env->GetFieldID(cls.get(), row.name, signature);
        if (id == nullptr && row.optional) {
            env->ExceptionClear();  // the lookup's NoSuchFieldError: an older class, the initial value stays
            continue;
        }
        if (id == nullptr) {
            const std::string message =
                std::string("Java bridge[setEqParams] Getting field id for \"") + row.name + "\" failed.";
            jbridge::throwJavaException(env, jbridge::kNullPointer, message.c_str());
            return false;
        }
        switch (row.type()) {
            case trimlib::JavaType::Int:
                p.values[i] = static_cast<std::int32_t>(env->GetIntField(params, id));
                break;
            case trimlib::JavaType::Boolean:
                p.values[i] = static_cast<std::uint8_t>(env->GetBooleanField(params, id));
                break;
            case trimlib::JavaType::Double:
                p.values[i] = static_cast<double>(env->GetDoubleField(params, id));
                break;
        }
    }
    return true;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
    trimlib::setDefaultProgressSink(&g_javaSink);
    return jbridge::onLoad(vm);
}

JNIEXPORT jint JNICALL Java_vorsk_corvane_eqtrim_NativeFunctions_initialize(JNIEnv*, jclass, jlong hostTable) {
    if (hostTable == 0) return -1;
    trimlib::setHostTable(reinterpret_cast<const host::HostTable*>(static_cast<std::uintptr_t>(hostTable)));
    return 0;
}

JNIEXPORT jint JNICALL Java_vorsk_corvane_eqtrim_NativeFunctions_setBiasVoltage(JNIEnv*, jclass, jint deviceId,
                                                                                jdouble volts) {
    return trimlib::setBias(deviceId, volts);
}

JNIEXPORT jint JNICALL Java_vorsk_corvane_eqtrim_NativeFunctions_createEqClass(JNIEnv*, jclass, jint deviceId) {
    return trimlib::eqRegistry::create(deviceId);
}

JNIEXPORT jint JNICALL Java_vorsk_corvane_eqtrim_NativeFunctions_freeEqClass(JNIEnv*, jclass, jint deviceId) {
    return trimlib::eqRegistry::free(deviceId);
}

JNIEXPORT jint JNICALL Java_vorsk_corvane_eqtrim_NativeFunctions_setEqParams(JNIEnv* env, jclass, jint deviceId,
                                                                             jobject params) {
    trimlib::Equalization* eq = trimlib::eqRegistry::find(deviceId);
    if (eq == nullptr) return -1;
    trimlib::EqParameters p;
    if (!readParameters(env, params, p)) return -1;  // nothing stored
    eq->setParameters(p);
    return 0;
}

JNIEXPORT jint JNICALL Java_vorsk_corvane_eqtrim_NativeFunctions_startEqualization(JNIEnv*, jclass, jint deviceId) {
    trimlib::Equalization* eq = trimlib::eqRegistry::find(deviceId);
    if (eq == nullptr) return -1;
    return eq->runEqualization();
}

JNIEXPORT jint JNICALL Java_vorsk_corvane_eqtrim_NativeFunctions_abortEqualization(JNIEnv*, jclass, jint deviceId) {
    trimlib::Equalization* eq = trimlib::eqRegistry::find(deviceId);
    if (eq == nullptr) return -1;
    return eq->requestAbort();
}

// ---- gain scan ------------------------------------------------------------------------------------------------

constexpr jbridge::CallSite kGainProgress{
    kClass,
    "gainProgressFunction",
    "(IIII)I",
    "jnigainProgressFuncsFunction",
    "gainProgressFunc",
    "gainProgressFunction",
};

// The results array: elements 0..2 are written on every way out. A null array is neither read nor written; a
// shorter one receives the leading results that fit (nothing is written past its end), and only these three
// elements are written, so Java's other elements are never overwritten with stale copies.
JNIEXPORT jint JNICALL Java_vorsk_corvane_eqtrim_NativeFunctions_gainScan(JNIEnv* env, jclass, jint deviceId,
                                                                          jboolean useSecondThreshold, jint pulseCount,
                                                                          jint pulseHeight, jboolean lowGain,
                                                                          jint startThreshold, jint endThreshold,
                                                                          jint thresholdStep, jdoubleArray results) {
    const jsize length = results != nullptr ? env->GetArrayLength(results) : 0;
    trimlib::GainScanParameters p;
    p.deviceId = deviceId;
    p.useSecondThreshold = useSecondThreshold == JNI_TRUE;
    p.pulseCount = pulseCount;
    p.pulseHeight = pulseHeight;
    p.lowGain = lowGain == JNI_TRUE;
    p.startThreshold = startThreshold;
    p.endThreshold = endThreshold;
    p.thresholdStep = thresholdStep;
    trimlib::GainScanResults out{};
    const jint result =
        trimlib::gainScan(p, out, [](std::int32_t id, std::int32_t stage, std::int32_t value, std::int32_t count) {
            return jbridge::callJavaStatic(kGainProgress, 0, {id, stage, value, count});
        });
    if (length > 0) {
        // A callback that threw leaves its exception pending; it is set aside while the results are written and
        // then raised again, so Java sees both.
        jbridge::LocalRef<jthrowable> pending(env, env->ExceptionOccurred());
        if (pending) env->ExceptionClear();
        const jsize count = length < static_cast<jsize>(out.size()) ? length : static_cast<jsize>(out.size());
        env->SetDoubleArrayRegion(results, 0, count, out.data());
        if (pending) env->Throw(pending.get());
    }
    return result;
}

}  // extern "C"
