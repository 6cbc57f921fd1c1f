#include "jplugins/lib/bridge/JavaBridge.h"

#include <atomic>
#include <cassert>
#include <climits>
#include <iostream>
#include <vector>

#include "jplugins/lib/bridge/JniHolders.h"
#include "platform/Utf16.h"

namespace jbridge {
namespace {

// Written once by JNI_OnLoad before any other entry point can run; atomic so that threads started later by
// native code read it without a data race in the sanitizer's eyes.
std::atomic<JavaVM*> g_vm{nullptr};

struct KindEntry {
    int kind;
    const char* className;
};

// Searched in order; the entry with kind 0 ends the table and serves every kind not listed.
constexpr KindEntry kKinds[] = {
    {1, "java/lang/OutOfMemoryError"},     {2, "java/io/IOException"},
    {3, "java/lang/RuntimeException"},     {4, "java/lang/IndexOutOfBoundsException"},
    {5, "java/lang/ArithmeticException"},  {6, "java/lang/IllegalArgumentException"},
    {7, "java/lang/NullPointerException"}, {8, "java/lang/RuntimeException"},
    {9, "java/lang/UnknownError"},         {0, "java/lang/UnknownError"},
};

constexpr jint kCallbackFrameCapacity = 16;

// FindClass wants a class name; our call sites name the class by its type descriptor ("Lpkg/Name;").
// Passing the descriptor itself relies on a lenient virtual machine and draws a warning under -Xcheck:jni.
std::string classNameOf(std::string_view descriptor) {
    if (descriptor.size() >= 2 && descriptor.front() == 'L' && descriptor.back() == ';') {
        descriptor = descriptor.substr(1, descriptor.size() - 2);
    }
    return std::string(descriptor);
}

std::string bridgeText(const char* tag, const char* what) {
    std::string text = "Java bridge[";
    text += tag;
    text += "] ";
    text += what;
    return text;
}

void writeStderrLine(const std::string& line) {
    // One write per line, so lines from concurrent callbacks do not interleave.
    std::cerr << (line + '\n') << std::flush;
}

#ifndef NDEBUG
// The argument kinds a signature asks for, to catch a call site whose arguments do not match it.
bool argsMatch(const char* signature, std::initializer_list<JavaArg> args) {
    std::string_view sig(signature);
    if (sig.empty() || sig.front() != '(') return false;
    std::size_t pos = 1;
    auto it = args.begin();
    while (pos < sig.size() && sig[pos] != ')') {
        if (it == args.end()) return false;
        if (sig[pos] == 'I') {
            if (!std::holds_alternative<jint>(*it)) return false;
            ++pos;
        } else if (sig[pos] == 'D') {
            if (!std::holds_alternative<jdouble>(*it)) return false;
            ++pos;
        } else if (sig.substr(pos).starts_with("Ljava/lang/String;")) {
            if (!std::holds_alternative<std::string_view>(*it)) return false;
            pos += 18;
        } else {
            return false;
        }
        ++it;
    }
    return it == args.end() && pos + 1 < sig.size();
}
#endif

// Steps inside the pushed local frame: class, method, arguments, call. Local references made here are released
// when the caller pops the frame.
jint callInFrame(JNIEnv* env, const CallSite& site, jint defaultResult, std::initializer_list<JavaArg> args) {
    std::string className = classNameOf(site.classDescriptor);
    jclass cls = env->FindClass(className.c_str());
    if (cls == nullptr) {
        throwJavaException(env, kNullPointer, bridgeText(site.frameTag, "Getting class failed.").c_str());
        return defaultResult;
    }
    jmethodID method = env->GetStaticMethodID(cls, site.method, site.signature);
    if (method == nullptr) {
        throwJavaException(env, kNullPointer, bridgeText(site.methodTag, "Getting method id failed.").c_str());
        return defaultResult;
    }

    std::vector<jvalue> values;
    values.reserve(args.size());
    for (const JavaArg& arg : args) {
        jvalue v{};
        if (const jint* i = std::get_if<jint>(&arg)) {
            v.i = *i;
        } else if (const jdouble* d = std::get_if<jdouble>(&arg)) {
            v.d = *d;
        } else {
            jstring s = newJavaString(env, std::get<std::string_view>(arg));
            if (s == nullptr) return defaultResult;  // OutOfMemoryError pending
            v.l = s;
        }
        values.push_back(v);
    }

    std::string_view sig(site.signature);
    char returns = sig.substr(sig.find(')') + 1).front();
    jint result = defaultResult;
    if (returns == 'I') {
        result = env->CallStaticIntMethodA(cls, method, values.data());
    } else {
        env->CallStaticVoidMethodA(cls, method, values.data());
    }
    // A Java method that threw returns no meaningful value.
    if (env->ExceptionCheck()) return defaultResult;
    return result;
}

}  // namespace

ThreadEnv::ThreadEnv(JavaVM* vm, jint version) : vm_(vm) {
    if (vm == nullptr) return;
    void* env = nullptr;
    jint rc = vm->GetEnv(&env, version);
    if (rc == JNI_OK) {
        env_ = static_cast<JNIEnv*>(env);
        return;
    }
    // Only a thread that is not attached may be attached (and later detached) here; detaching a thread the
    // virtual machine already knew would pull it out from under its owner.
    if (rc != JNI_EDETACHED) return;
    if (vm->AttachCurrentThread(&env, nullptr) == JNI_OK && env != nullptr) {
        env_ = static_cast<JNIEnv*>(env);
        attached_ = true;
    }
}

ThreadEnv::~ThreadEnv() {
    if (attached_) vm_->DetachCurrentThread();
}

jint onLoad(JavaVM* vm) {
    g_vm.store(vm, std::memory_order_release);
    void* env = nullptr;
    if (vm == nullptr || vm->GetEnv(&env, kJniVersion) != JNI_OK) return -1;
    return kJniVersion;
}

JavaVM* storedVm() {
    return g_vm.load(std::memory_order_acquire);
}

const char* exceptionClassFor(int kind) {
    const KindEntry* entry = kKinds;
    while (entry->kind != kind && entry->kind != 0) ++entry;
    return entry->className;
}

void throwJavaException(JNIEnv* env, int kind, const char* message) {
    const char* className = exceptionClassFor(kind);
    env->ExceptionClear();
    jclass cls = env->FindClass(className);
    if (cls == nullptr) return;  // the lookup's NoClassDefFoundError stays pending
    env->ThrowNew(cls, message);
    env->DeleteLocalRef(cls);
}

int jstringToAnsi(JNIEnv* env, jstring str, std::string& out) {
    if (str == nullptr) return -1;
    std::u16string wide;
    {
        StringChars chars(env, str);
        if (chars.get() == nullptr) return -2;
        wide.assign(reinterpret_cast<const char16_t*>(chars.get()), static_cast<std::size_t>(chars.length()));
    }
    const std::string narrow = platform::utf16ToUtf8(wide);
    // Terminator included, as a buffer would hold it; the size must fit the int the interface reports in.
    if (narrow.size() + 1 > static_cast<std::size_t>(INT_MAX)) return -3;
    out.assign(narrow.c_str());  // up to the first NUL, as a C string would be read
    return 0;
}

jstring newJavaString(JNIEnv* env, std::string_view text) {
    // Decoded here rather than with NewStringUTF, which takes only modified UTF-8 and has no defined
    // behaviour for the arbitrary bytes a device description or a file name may hold.
    std::u16string wide = platform::utf8ToUtf16(text);
    return env->NewString(reinterpret_cast<const jchar*>(wide.data()), static_cast<jsize>(wide.size()));
}

jint callJavaStatic(const CallSite& site, jint defaultResult, std::initializer_list<JavaArg> args) {
    assert(argsMatch(site.signature, args));
    ThreadEnv threadEnv(storedVm(), kJniVersion);
    JNIEnv* env = threadEnv.env();
    if (env == nullptr) {
        writeStderrLine(bridgeText(site.noEnvTag, "Could not get java enviroment !"));
        return defaultResult;
    }
    // Only a Java thread can arrive with an exception pending (an earlier callback failed or threw). Every
    // further JNI call but a few is illegal then, so the callback is skipped and the exception kept.
    if (!threadEnv.attachedHere() && env->ExceptionCheck()) return defaultResult;

    jint result = defaultResult;
    {
        LocalFrame frame(env, kCallbackFrameCapacity);
        if (!frame.pushed()) {
            writeStderrLine(bridgeText(site.frameTag, "Out of memory: Can't allocate local frame."));
        } else {
            result = callInFrame(env, site, defaultResult, args);
        }
    }
    if (threadEnv.attachedHere() && env->ExceptionCheck()) {
        env->ExceptionDescribe();
        env->ExceptionClear();
    }
    return result;
}

}  // namespace jbridge
