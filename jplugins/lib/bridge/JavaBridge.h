#pragma once

// What our JNI libraries do alike: keep the virtual machine, throw Java exceptions by kind, turn Java strings
// into narrow text and call static Java methods from any thread. Each JNI library links its own copy, so each
// keeps its own virtual machine.

#include <jni.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace jbridge {

// JNI 1.4: asked for with every environment and returned from JNI_OnLoad.
inline constexpr jint kJniVersion = 0x00010004;

// Exception kinds used by throwJavaException; every error our libraries throw is kNullPointer.
enum ExceptionKind : int {
    kOutOfMemory = 1,
    kIo = 2,
    kRuntime = 3,
    kIndexOutOfBounds = 4,
    kArithmetic = 5,
    kIllegalArgument = 6,
    kNullPointer = 7,
    kRuntimeOther = 8,  // the same class as kRuntime
    kUnknown = 9,
};

// Body of a library's JNI_OnLoad: stores `vm` and returns kJniVersion when it yields an environment, else -1.
jint onLoad(JavaVM* vm);

// The virtual machine stored by onLoad, or null before it.
JavaVM* storedVm();

// Java class name (slashes) thrown for `kind`; kinds not in the table give "java/lang/UnknownError".
const char* exceptionClassFor(int kind);

// Clears any pending exception and throws one of the kind's class with `message`. When the class cannot be
// found, the failed lookup's own error is left pending instead.
void throwJavaException(JNIEnv* env, int kind, const char* message);

// Converts a Java string to narrow text (UTF-8, by platform/Utf16.h; the text up to the first NUL). Returns 0, or
// -1 null string, -2 characters not obtainable, -3 text too long for the interface's int sizes.
int jstringToAnsi(JNIEnv* env, jstring str, std::string& out);

// A new Java string holding narrow text (decoded as UTF-8, ill-formed bytes as U+FFFD). Null, with an
// exception pending, when the virtual machine could not make it.
jstring newJavaString(JNIEnv* env, std::string_view text);

// One static Java method reached through callJavaStatic, and the tags that name the call site in its texts.
struct CallSite {
    const char* classDescriptor;  // e.g. "Lvorsk/corvane/fwload/NativeFunctions;"
    const char* method;
    const char* signature;  // returns V or I; arguments I, D and Ljava/lang/String;
    const char* noEnvTag;   // "Could not get java enviroment !"
    const char* frameTag;   // local frame and class lookup
    const char* methodTag;  // method id lookup
};

// One argument, in signature order. Text is passed as narrow bytes and becomes a Java string.
using JavaArg = std::variant<jint, jdouble, std::string_view>;

// Calls the static method from any thread (attaching and detaching one the virtual machine does not know)
// and returns its int result, or `defaultResult` when it returns void or could not be called.
// - No environment: a line on stderr, default result.
// - Local frame not pushed: a line on stderr, default result.
// - Class or method missing: NullPointerException with the site's text, left pending on a Java thread.
// - A Java exception already pending on the calling Java thread: nothing is called (calling into Java now
//   would be illegal); the pending exception is kept and surfaces when the native method returns.
// - The Java method throws: its exception is kept pending likewise and the default result returned.
// On a thread attached here, a pending exception has nowhere to go: it is described on stderr and cleared
// before the thread is detached.
jint callJavaStatic(const CallSite& site, jint defaultResult, std::initializer_list<JavaArg> args);

}  // namespace jbridge
