// Test-only natives of vorsk.corvane.bridge.BridgeProbe: they hand the bridge's operations to Java tests
// unchanged, so that a real virtual machine (under -Xcheck:jni) judges what the bridge does.

#include <jni.h>

#include <string>
#include <thread>

#include "jplugins/lib/bridge/JavaBridge.h"
#include "jplugins/lib/bridge/JniHolders.h"

namespace {

std::string toStdString(JNIEnv* env, jstring s) {
    std::string out;
    jbridge::jstringToAnsi(env, s, out);
    return out;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
    return jbridge::onLoad(vm);
}

JNIEXPORT void JNICALL Java_vorsk_corvane_bridge_BridgeProbe_throwKind(JNIEnv* env, jclass, jint kind,
                                                                       jstring message) {
    std::string text = toStdString(env, message);
    jbridge::throwJavaException(env, kind, text.c_str());
}

JNIEXPORT jint JNICALL Java_vorsk_corvane_bridge_BridgeProbe_narrowCode(JNIEnv* env, jclass, jstring s) {
    std::string out;
    return jbridge::jstringToAnsi(env, s, out);
}

JNIEXPORT jbyteArray JNICALL Java_vorsk_corvane_bridge_BridgeProbe_narrowBytes(JNIEnv* env, jclass, jstring s) {
    std::string out;
    if (jbridge::jstringToAnsi(env, s, out) != 0) return nullptr;
    jbyteArray bytes = env->NewByteArray(static_cast<jsize>(out.size()));
    if (bytes == nullptr) return nullptr;
    env->SetByteArrayRegion(bytes, 0, static_cast<jsize>(out.size()), reinterpret_cast<const jbyte*>(out.data()));
    return bytes;
}

// Calls the static method descriptor.method(kind, text) through callJavaStatic with the tags "probeNoEnv",
// "probeFrame" and "probeMethod" and the default result -77, on this thread or on a new native thread.
JNIEXPORT jint JNICALL Java_vorsk_corvane_bridge_BridgeProbe_call(JNIEnv* env, jclass, jstring descriptor,
                                                                  jstring method, jstring signature, jint kind,
                                                                  jstring text, jboolean onNativeThread) {
    const std::string desc = toStdString(env, descriptor);
    const std::string name = toStdString(env, method);
    const std::string sig = toStdString(env, signature);
    const std::string message = toStdString(env, text);
    const jbridge::CallSite site{desc.c_str(), name.c_str(), sig.c_str(), "probeNoEnv", "probeFrame", "probeMethod"};
    if (!onNativeThread) return jbridge::callJavaStatic(site, -77, {kind, message});
    jint result = 0;
    std::thread worker([&] { result = jbridge::callJavaStatic(site, -77, {kind, message}); });
    worker.join();
    return result;
}

}  // extern "C"
