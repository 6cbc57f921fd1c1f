// loaderlib: the native methods of vorsk.corvane.fwload.NativeFunctions over the flasher's USB link, HEX loader
// and boot loader upload. Every message of the flasher becomes one call of the class's static callbackFunction
// on the thread of the running native method.

#include <jni.h>

#include <cstdint>
#include <string>
#include <vector>

#include "flasher/Link.h"
#include "flasher/Upload.h"
#include "jplugins/lib/bridge/JavaBridge.h"
#include "jplugins/lib/bridge/JniHolders.h"
#include "jplugins/lib/loaderlib/HostDeviceRecord.h"

namespace {

constexpr jbridge::CallSite kCallback{
    "Lvorsk/corvane/fwload/NativeFunctions;",
    "callbackFunction",
    "(ILjava/lang/String;)V",
    "jnicallbackfunctionFunction",
    "callbackFunction",
    "callbackFunction",
};

void reportToJava(int kind, const std::string& text) {
    // A failed callback changes no result; what it leaves pending surfaces in Java when the native method returns.
    jbridge::callJavaStatic(kCallback, 0, {kind, std::string_view(text)});
}

// The process-wide link, its messages routed to Java from the first use on.
flasher::Link& link() {
    static flasher::Link& instance = []() -> flasher::Link& {
        flasher::Link& l = flasher::Link::instance();
        l.setReport(reportToJava);
        return l;
    }();
    return instance;
}

// Converts a string argument; on failure (a null string included) throws the NullPointerException that names
// the parameter and returns false, and the method returns -1.
bool convertArgument(JNIEnv* env, jstring value, const char* name, std::string& out) {
    if (jbridge::jstringToAnsi(env, value, out) == 0) return true;
    std::string message = std::string("Getting const char for \"") + name + "\" failed.";
    jbridge::throwJavaException(env, jbridge::kNullPointer, message.c_str());
    return false;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
    return jbridge::onLoad(vm);
}

JNIEXPORT jobjectArray JNICALL Java_vorsk_corvane_fwload_NativeFunctions_getDevicesList(JNIEnv* env, jclass) {
    const std::vector<std::string> devices = link().listDevices();
    jbridge::LocalRef<jclass> stringClass(env, env->FindClass("java/lang/String"));
    if (!stringClass) return nullptr;
    jbridge::LocalRef<jstring> empty(env, env->NewStringUTF(""));
    if (!empty) return nullptr;
    jbridge::LocalRef<jobjectArray> array(
        env, env->NewObjectArray(static_cast<jsize>(devices.size()), stringClass.get(), empty.get()));
    if (!array) return nullptr;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        jbridge::LocalRef<jstring> element(env, jbridge::newJavaString(env, devices[i]));
        if (!element) return nullptr;  // OutOfMemoryError pending
        env->SetObjectArrayElement(array.get(), static_cast<jsize>(i), element.get());
    }
    return array.release();
}

JNIEXPORT jint JNICALL Java_vorsk_corvane_fwload_NativeFunctions_openDevice(JNIEnv* env, jclass, jstring device) {
    std::string description;
    if (!convertArgument(env, device, "device", description)) return -1;
    return link().openDevice(description);
}

JNIEXPORT jint JNICALL Java_vorsk_corvane_fwload_NativeFunctions_closeDevice(JNIEnv*, jclass) {
    return link().closeDevice();
}

JNIEXPORT jint JNICALL Java_vorsk_corvane_fwload_NativeFunctions_sendText(JNIEnv* env, jclass, jstring text) {
    std::string command;
    if (!convertArgument(env, text, "text", command)) return -1;
    return link().sendCommandText(command);
}

JNIEXPORT jint JNICALL Java_vorsk_corvane_fwload_NativeFunctions_receiveData(JNIEnv*, jclass) {
    link().receiveData();
    return 0;
}

JNIEXPORT jint JNICALL Java_vorsk_corvane_fwload_NativeFunctions_flashFirmware(JNIEnv* env, jclass, jstring fileName) {
    std::string path;
    if (!convertArgument(env, fileName, "fileName", path)) return -1;
    return flasher::flashFirmware(link(), path);
}

JNIEXPORT jint JNICALL Java_vorsk_corvane_fwload_NativeFunctions_closeDtxDevice(JNIEnv*, jclass, jlong record) {
    return loaderlib::callHostOperation(record, loaderlib::kHostClose);
}

JNIEXPORT jint JNICALL Java_vorsk_corvane_fwload_NativeFunctions_reopenDtxDevice(JNIEnv*, jclass, jlong record) {
    return loaderlib::callHostOperation(record, loaderlib::kHostReopen);
}

}  // extern "C"
