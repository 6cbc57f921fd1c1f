// Our JNI libraries loaded the way a JVM loads them, without a JVM: the library by file name, JNI_OnLoad and the
// native methods looked up by their plain (undecorated) names, and called through JNICALL pointers (__stdcall on
// 32-bit Windows, where a wrong convention or a decorated export would break a real JVM).
#include <gtest/gtest.h>
#include <jni.h>

#include <string>
#include <vector>

#include "platform/SharedLibrary.h"

namespace {

struct Library {
    const char* path;
    std::vector<std::string> natives;  // Java_... names
};

// A virtual machine that only answers GetEnv, with a fixed result.
struct FakeVm {
    static jint result;
    static std::vector<jint> versionsAsked;
    static JNIEnv* env;
    JNIInvokeInterface_ table{};
    JavaVM vm{};
    FakeVm() {
        table.GetEnv = [](JavaVM*, void** out, jint version) JNICALL -> jint {
            versionsAsked.push_back(version);
            *out = result == JNI_OK ? static_cast<void*>(env) : nullptr;
            return result;
        };
        vm.functions = &table;
    }
};
jint FakeVm::result = JNI_OK;
std::vector<jint> FakeVm::versionsAsked;
JNIEnv* FakeVm::env = reinterpret_cast<JNIEnv*>(0x1000);

using OnLoad = jint(JNICALL*)(JavaVM*, void*);

std::vector<Library> libraries() {
    std::vector<Library> all;
    std::vector<std::string> loader;
    for (const char* m : {"getDevicesList", "openDevice", "closeDevice", "sendText", "receiveData", "flashFirmware",
                          "closeDtxDevice", "reopenDtxDevice"})
        loader.push_back(std::string("Java_vorsk_corvane_fwload_NativeFunctions_") + m);
    all.push_back({LOADERLIB_PATH, loader});
#ifdef TRIMLIB_PATH
    std::vector<std::string> trim;
    for (const char* m : {"initialize", "setBiasVoltage", "createEqClass", "freeEqClass", "setEqParams",
                          "startEqualization", "abortEqualization", "gainScan"})
        trim.push_back(std::string("Java_vorsk_corvane_eqtrim_NativeFunctions_") + m);
    all.push_back({TRIMLIB_PATH, trim});
#endif
    return all;
}

TEST(JvmStyleLoad, EntryAndNativesAreFoundByPlainNamesAndOnLoadAnswersVersionOneFour) {
    for (const Library& library : libraries()) {
        SCOPED_TRACE(library.path);
        std::string error;
        auto loaded = platform::SharedLibrary::open(library.path, &error);
        ASSERT_TRUE(loaded) << error;
        for (const auto& name : library.natives) EXPECT_NE(loaded->symbol(name.c_str()), nullptr) << name;

        auto onLoad = reinterpret_cast<OnLoad>(loaded->symbol("JNI_OnLoad"));
        ASSERT_NE(onLoad, nullptr);
        FakeVm vm;
        FakeVm::versionsAsked.clear();
        FakeVm::result = JNI_OK;
        EXPECT_EQ(onLoad(&vm.vm, nullptr), 0x00010004);
        FakeVm::result = JNI_EVERSION;
        EXPECT_EQ(onLoad(&vm.vm, nullptr), -1);
        EXPECT_EQ(FakeVm::versionsAsked, (std::vector<jint>{0x00010004, 0x00010004}));
    }
}

// A native method that needs no Java object, called through its JNICALL pointer: loaderlib's closeDevice answers
// -1 while nothing is open.
TEST(JvmStyleLoad, LoaderlibNativeMethodIsCalledWithTheJniConvention) {
    std::string error;
    auto loaded = platform::SharedLibrary::open(LOADERLIB_PATH, &error);
    ASSERT_TRUE(loaded) << error;
    using CloseDevice = jint(JNICALL*)(JNIEnv*, jclass);
    auto closeDevice =
        reinterpret_cast<CloseDevice>(loaded->symbol("Java_vorsk_corvane_fwload_NativeFunctions_closeDevice"));
    ASSERT_NE(closeDevice, nullptr);
    EXPECT_EQ(closeDevice(FakeVm::env, nullptr), -1);
    EXPECT_EQ(closeDevice(FakeVm::env, nullptr), -1);
}

}  // namespace
