// The bridge against a scripted stand-in for the virtual machine: the failures a real machine cannot be made
// to produce on demand (no environment, no local frame, no string characters), and the order of the JNI calls
// that keeps frames balanced and threads detached.

#include <gtest/gtest.h>
#include <jni.h>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "jplugins/lib/bridge/JavaBridge.h"
#include "jplugins/lib/bridge/JniHolders.h"

namespace {

// Scripted state that the fake JNI tables read and write: each flag selects one failure, `calls`
// logs recorded operations in order, and `pending` models the thread's Java exception flag, set by
// failing operations and ThrowNew and reset by ExceptionClear and ExceptionDescribe.
struct FakeVm {
    jint getEnvResult = JNI_OK;
    bool attachSucceeds = true;
    bool pushSucceeds = true;
    bool classFound = true;
    bool stringCharsAvailable = true;
    bool pending = false;
    // Pushes minus pops; zero after a call means every pushed frame was popped.
    int frames = 0;
    std::vector<std::string> calls;
    std::string thrownClass, thrownMessage;
    std::u16string stringValue;
    std::u16string lastNewString;
    jint lastIntArg = 0;
    std::vector<jint> intArray;
    std::vector<jint> releaseModes;
};

// The table entries are capture-free lambdas turned into function pointers, so they reach the
// scripted state only through this global; SetUp points it at the fixture's state and TearDown
// clears it.
FakeVm* fake = nullptr;
// The bridge only sees these as JNIEnv* and JavaVM*; SetUp gives them the function tables built
// below.
JNIEnv_ fakeEnv;
JavaVM_ fakeVm;
// Distinct non-null handles the fake hands out.
int classToken, methodToken, stringToken;

JNINativeInterface_ makeEnvTable() {
    JNINativeInterface_ t{};
    t.ExceptionCheck = [](JNIEnv*) JNICALL -> jboolean { return fake->pending ? JNI_TRUE : JNI_FALSE; };
    t.ExceptionClear = [](JNIEnv*) JNICALL {
        fake->calls.push_back("ExceptionClear");
        fake->pending = false;
    };
    t.ExceptionDescribe = [](JNIEnv*) JNICALL {
        fake->calls.push_back("ExceptionDescribe");
        fake->pending = false;
    };
    t.PushLocalFrame = [](JNIEnv*, jint capacity) JNICALL -> jint {
        fake->calls.push_back("PushLocalFrame(" + std::to_string(capacity) + ")");
        if (!fake->pushSucceeds) {
            fake->pending = true;
            return -1;
        }
        ++fake->frames;
        return 0;
    };
    t.PopLocalFrame = [](JNIEnv*, jobject) JNICALL -> jobject {
        fake->calls.push_back("PopLocalFrame");
        --fake->frames;
        return nullptr;
    };
    // Classes under java/ are always found, so throwJavaException's lookup of an exception class
    // succeeds even when classFound makes the probe class fail.
    t.FindClass = [](JNIEnv*, const char* name) JNICALL -> jclass {
        fake->calls.push_back(std::string("FindClass(") + name + ")");
        std::string n(name);
        if (n.starts_with("java/")) return reinterpret_cast<jclass>(&classToken);
        if (!fake->classFound) {
            fake->pending = true;
            return nullptr;
        }
        return reinterpret_cast<jclass>(&classToken);
    };
    t.ThrowNew = [](JNIEnv*, jclass, const char* message) JNICALL -> jint {
        // The last logged call is throwJavaException's FindClass of the exception class, so
        // thrownClass reads e.g. "FindClass(java/lang/NullPointerException)".
        fake->thrownClass = fake->calls.back();
        fake->thrownMessage = message;
        fake->pending = true;
        return 0;
    };
    // Not logged, so the expected call lists leave it out.
    t.DeleteLocalRef = [](JNIEnv*, jobject) JNICALL {};
    t.GetStaticMethodID = [](JNIEnv*, jclass, const char* name, const char* sig) JNICALL -> jmethodID {
        fake->calls.push_back(std::string("GetStaticMethodID(") + name + sig + ")");
        return reinterpret_cast<jmethodID>(&methodToken);
    };
    t.NewString = [](JNIEnv*, const jchar* chars, jsize len) JNICALL -> jstring {
        fake->lastNewString.assign(reinterpret_cast<const char16_t*>(chars), static_cast<std::size_t>(len));
        return reinterpret_cast<jstring>(&stringToken);
    };
    // Records the first argument and returns 42, the value a successful int call must pass back.
    t.CallStaticIntMethodA = [](JNIEnv*, jclass, jmethodID, const jvalue* args) JNICALL -> jint {
        fake->calls.push_back("CallStaticIntMethodA");
        fake->lastIntArg = args[0].i;
        return 42;
    };
    // A failure sets `pending`, as the characters' OutOfMemoryError would on a real machine.
    t.GetStringChars = [](JNIEnv*, jstring, jboolean*) JNICALL -> const jchar* {
        if (!fake->stringCharsAvailable) {
            fake->pending = true;
            return nullptr;
        }
        return reinterpret_cast<const jchar*>(fake->stringValue.c_str());
    };
    t.GetStringLength = [](JNIEnv*, jstring) JNICALL -> jsize { return static_cast<jsize>(fake->stringValue.size()); };
    t.ReleaseStringChars = [](JNIEnv*, jstring, const jchar*) JNICALL { fake->calls.push_back("ReleaseStringChars"); };
    t.GetArrayLength = [](JNIEnv*, jarray) JNICALL -> jsize { return static_cast<jsize>(fake->intArray.size()); };
    t.GetIntArrayElements = [](JNIEnv*, jintArray, jboolean*) JNICALL -> jint* { return fake->intArray.data(); };
    t.ReleaseIntArrayElements = [](JNIEnv*, jintArray, jint*, jint mode)
                                    JNICALL { fake->releaseModes.push_back(mode); };
    return t;
}

JNIInvokeInterface_ makeVmTable() {
    JNIInvokeInterface_ t{};
    // Any version but JNI 1.4 is refused with JNI_EVERSION; the environment is written only on
    // JNI_OK.
    t.GetEnv = [](JavaVM*, void** env, jint version) JNICALL -> jint {
        fake->calls.push_back("GetEnv");
        if (version != 0x00010004) return JNI_EVERSION;
        if (fake->getEnvResult == JNI_OK) *env = &fakeEnv;
        return fake->getEnvResult;
    };
    t.AttachCurrentThread = [](JavaVM*, void** env, void*) JNICALL -> jint {
        fake->calls.push_back("AttachCurrentThread");
        if (!fake->attachSucceeds) return JNI_ERR;
        *env = &fakeEnv;
        return JNI_OK;
    };
    t.DetachCurrentThread = [](JavaVM*) JNICALL -> jint {
        fake->calls.push_back("DetachCurrentThread");
        return JNI_OK;
    };
    return t;
}

JNINativeInterface_ envTable = makeEnvTable();
JNIInvokeInterface_ vmTable = makeVmTable();

// The descriptor "Lvorsk/test/Probe;" is expected to reach FindClass as "vorsk/test/Probe".
const jbridge::CallSite kSite{"Lvorsk/test/Probe;",  "progress",      "(ILjava/lang/String;)I",
                              "jniprogressFunction", "progressFrame", "progressMethod"};

class FakeJni : public ::testing::Test {
protected:
    // onLoad itself calls GetEnv, so `calls` is cleared after it and each test sees only its own
    // calls; stderr goes into `err` for the tests to compare.
    void SetUp() override {
        fake = &state;
        fakeEnv.functions = &envTable;
        fakeVm.functions = &vmTable;
        ASSERT_EQ(jbridge::onLoad(&fakeVm), 0x00010004);
        state.calls.clear();
        oldErr = std::cerr.rdbuf(err.rdbuf());
    }
    void TearDown() override {
        std::cerr.rdbuf(oldErr);
        fake = nullptr;
    }
    bool called(const std::string& name) const {
        return std::find(state.calls.begin(), state.calls.end(), name) != state.calls.end();
    }
    // A name never called gives calls.size(), a position after every recorded call.
    std::ptrdiff_t position(const std::string& name) const {
        return std::find(state.calls.begin(), state.calls.end(), name) - state.calls.begin();
    }

    FakeVm state;
    std::ostringstream err;
    std::streambuf* oldErr = nullptr;
};

// onLoad stores the machine before asking for an environment, so it is kept even when -1 is
// returned.
TEST_F(FakeJni, OnLoadReportsAMachineWithoutTheVersion) {
    state.getEnvResult = JNI_EVERSION;
    EXPECT_EQ(jbridge::onLoad(&fakeVm), -1);
    EXPECT_EQ(jbridge::storedVm(), &fakeVm);  // stored all the same
}

TEST_F(FakeJni, NoEnvironmentWritesItsLineAndReturnsTheDefault) {
    state.getEnvResult = JNI_EDETACHED;
    state.attachSucceeds = false;
    // The arguments {1, "x"} match the site's "(ILjava/lang/String;)I", as the debug check in
    // callJavaStatic requires.
    EXPECT_EQ(jbridge::callJavaStatic(kSite, -5, {1, "x"}), -5);
    EXPECT_EQ(err.str(), "Java bridge[jniprogressFunction] Could not get java enviroment !\n");
    // No detach follows, since the attach failed.
    EXPECT_EQ(state.calls, (std::vector<std::string>{"GetEnv", "AttachCurrentThread"}));
}

TEST_F(FakeJni, FrameThatCannotBePushedWritesItsLineAndStillDetaches) {
    state.getEnvResult = JNI_EDETACHED;
    state.pushSucceeds = false;
    EXPECT_EQ(jbridge::callJavaStatic(kSite, -5, {1, "x"}), -5);
    EXPECT_EQ(err.str(), "Java bridge[progressFrame] Out of memory: Can't allocate local frame.\n");
    EXPECT_FALSE(called("FindClass(vorsk/test/Probe)"));
    // Without a pushed frame no pop may follow; the fake's push failure also leaves an exception
    // pending.
    EXPECT_FALSE(called("PopLocalFrame"));
    // The OutOfMemoryError of the failed push has no Java caller on an attached thread.
    EXPECT_LT(position("ExceptionDescribe"), position("DetachCurrentThread"));
    EXPECT_TRUE(called("DetachCurrentThread"));
    EXPECT_FALSE(state.pending);
}

TEST_F(FakeJni, CallFromUnknownThreadAttachesCallsInAFrameAndDetaches) {
    state.getEnvResult = JNI_EDETACHED;
    // The two bytes C3 A9 must reach NewString as the single unit U+00E9.
    EXPECT_EQ(jbridge::callJavaStatic(kSite, -5, {7, "D\xc3\xa9tecteur"}), 42);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(state.lastIntArg, 7);
    EXPECT_EQ(state.lastNewString, u"D\u00e9tecteur");
    // The frame is pushed after the attach and popped before the detach, with all class, method
    // and call steps inside it.
    EXPECT_EQ(state.calls, (std::vector<std::string>{"GetEnv", "AttachCurrentThread", "PushLocalFrame(16)",
                                                     "FindClass(vorsk/test/Probe)",
                                                     "GetStaticMethodID(progress(ILjava/lang/String;)I)",
                                                     "CallStaticIntMethodA", "PopLocalFrame", "DetachCurrentThread"}));
    EXPECT_EQ(state.frames, 0);
}

// The failing FindClass sets a pending error that throwJavaException clears before throwing
// NullPointerException; the frame's scope ends first, so the pop precedes the describe.
TEST_F(FakeJni, MissingClassOnAnAttachedThreadThrowsThenDescribesBeforeDetaching) {
    state.getEnvResult = JNI_EDETACHED;
    state.classFound = false;
    EXPECT_EQ(jbridge::callJavaStatic(kSite, -5, {1, "x"}), -5);
    EXPECT_EQ(state.thrownClass, "FindClass(java/lang/NullPointerException)");
    EXPECT_EQ(state.thrownMessage, "Java bridge[progressFrame] Getting class failed.");
    EXPECT_EQ(state.frames, 0);
    EXPECT_LT(position("PopLocalFrame"), position("ExceptionDescribe"));
    EXPECT_LT(position("ExceptionDescribe"), position("DetachCurrentThread"));
    EXPECT_FALSE(state.pending);
}

// GetEnv succeeds, so this is a Java thread; ExceptionCheck is not logged, so GetEnv is the only
// recorded call.
TEST_F(FakeJni, PendingExceptionOnAJavaThreadSkipsTheCallAndIsKept) {
    state.pending = true;
    EXPECT_EQ(jbridge::callJavaStatic(kSite, -5, {1, "x"}), -5);
    EXPECT_EQ(state.calls, (std::vector<std::string>{"GetEnv"}));
    EXPECT_TRUE(state.pending);
}

// -2 leaves `out` as it was; a null string gives -1 before any JNI call.
TEST_F(FakeJni, StringCharactersThatCannotBeObtainedGiveMinusTwo) {
    int token = 0;
    jstring str = reinterpret_cast<jstring>(&token);
    std::string out = "unchanged";
    state.stringCharsAvailable = false;
    EXPECT_EQ(jbridge::jstringToAnsi(&fakeEnv, str, out), -2);
    EXPECT_EQ(out, "unchanged");
    EXPECT_EQ(jbridge::jstringToAnsi(&fakeEnv, nullptr, out), -1);

    state.stringCharsAvailable = true;
    // The failed GetStringChars above left `pending` set.
    state.pending = false;
    // é needs 2 UTF-8 bytes and the surrogate pair for U+1F600 needs 4.
    state.stringValue = u"caf\u00e9\U0001F600";
    EXPECT_EQ(jbridge::jstringToAnsi(&fakeEnv, str, out), 0);
    EXPECT_EQ(out, "caf\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_TRUE(called("ReleaseStringChars"));
}

// The fake hands out intArray's own storage, so the write of 20 lands there directly; the first
// holder releases with mode 0, the abandoned one with JNI_ABORT, and the null one never releases,
// leaving two modes.
TEST_F(FakeJni, ArrayElementsAreReleasedOnceWithCopyBackUnlessAbandoned) {
    int token = 0;
    jintArray array = reinterpret_cast<jintArray>(&token);
    state.intArray = {1, 2, 3};
    {
        jbridge::ArrayElements<jintArray> elements(&fakeEnv, array);
        ASSERT_EQ(elements.size(), 3);
        elements.get()[1] = 20;
    }
    {
        jbridge::ArrayElements<jintArray> elements(&fakeEnv, array);
        elements.abandon();
    }
    {
        jbridge::ArrayElements<jintArray> none(&fakeEnv, nullptr);
        EXPECT_EQ(none.get(), nullptr);
        EXPECT_EQ(none.size(), 0);
    }
    EXPECT_EQ(state.intArray[1], 20);
    EXPECT_EQ(state.releaseModes, (std::vector<jint>{0, JNI_ABORT}));
}

}  // namespace
