#pragma once

// RAII holders for JNI references, so that no return path leaks a local reference, keeps string or array
// elements pinned, leaves a local frame pushed or leaves a thread attached that we attached.
// All of these release functions are legal while a Java exception is pending.

#include <jni.h>

#include <utility>

namespace jbridge {

// A local reference deleted at scope exit.
template <typename T>
class LocalRef {
public:
    LocalRef(JNIEnv* env, T ref) : env_(env), ref_(ref) {}
    LocalRef(const LocalRef&) = delete;
    LocalRef& operator=(const LocalRef&) = delete;
    LocalRef(LocalRef&& other) noexcept : env_(other.env_), ref_(std::exchange(other.ref_, nullptr)) {}
    ~LocalRef() {
        if (ref_ != nullptr) env_->DeleteLocalRef(ref_);
    }

    T get() const { return ref_; }
    explicit operator bool() const { return ref_ != nullptr; }
    // Hands the reference to the caller (e.g. as a native method's result).
    T release() { return std::exchange(ref_, nullptr); }

private:
    JNIEnv* env_;
    T ref_;
};

// A pushed local reference frame, popped at scope exit (releasing every local reference made inside it).
class LocalFrame {
public:
    LocalFrame(JNIEnv* env, jint capacity) : env_(env), pushed_(env->PushLocalFrame(capacity) == 0) {}
    LocalFrame(const LocalFrame&) = delete;
    LocalFrame& operator=(const LocalFrame&) = delete;
    ~LocalFrame() {
        if (pushed_) env_->PopLocalFrame(nullptr);
    }

    // False when the frame could not be pushed (an OutOfMemoryError is then pending).
    bool pushed() const { return pushed_; }

private:
    JNIEnv* env_;
    bool pushed_;
};

// The UTF-16 characters of a Java string, released at scope exit.
class StringChars {
public:
    StringChars(JNIEnv* env, jstring str)
        : env_(env), str_(str), chars_(str != nullptr ? env->GetStringChars(str, nullptr) : nullptr) {}
    StringChars(const StringChars&) = delete;
    StringChars& operator=(const StringChars&) = delete;
    ~StringChars() {
        if (chars_ != nullptr) env_->ReleaseStringChars(str_, chars_);
    }

    // Null when the string was null or its characters could not be obtained.
    const jchar* get() const { return chars_; }
    jsize length() const { return chars_ != nullptr ? env_->GetStringLength(str_) : 0; }

private:
    JNIEnv* env_;
    jstring str_;
    const jchar* chars_;
};

// Element access of the primitive array types, so that ArrayElements is one template.
template <typename ArrayT>
struct ArrayTraits;
#define JBRIDGE_ARRAY_TRAITS(ArrayT, ElemT, Name)                                                      \
    template <>                                                                                        \
    struct ArrayTraits<ArrayT> {                                                                       \
        using Element = ElemT;                                                                         \
        static ElemT* get(JNIEnv* env, ArrayT a) { return env->Get##Name##ArrayElements(a, nullptr); } \
        static void release(JNIEnv* env, ArrayT a, ElemT* e, jint mode) {                              \
            env->Release##Name##ArrayElements(a, e, mode);                                             \
        }                                                                                              \
    };
JBRIDGE_ARRAY_TRAITS(jbyteArray, jbyte, Byte)
JBRIDGE_ARRAY_TRAITS(jshortArray, jshort, Short)
JBRIDGE_ARRAY_TRAITS(jintArray, jint, Int)
JBRIDGE_ARRAY_TRAITS(jlongArray, jlong, Long)
JBRIDGE_ARRAY_TRAITS(jdoubleArray, jdouble, Double)
#undef JBRIDGE_ARRAY_TRAITS

// The elements of a primitive Java array. Changes are copied back at scope exit unless abandon() was called.
template <typename ArrayT>
class ArrayElements {
public:
    using Element = typename ArrayTraits<ArrayT>::Element;

    ArrayElements(JNIEnv* env, ArrayT array)
        : env_(env),
          array_(array),
          elems_(array != nullptr ? ArrayTraits<ArrayT>::get(env, array) : nullptr),
          size_(elems_ != nullptr ? env->GetArrayLength(array) : 0) {}
    ArrayElements(const ArrayElements&) = delete;
    ArrayElements& operator=(const ArrayElements&) = delete;
    ~ArrayElements() {
        if (elems_ != nullptr) ArrayTraits<ArrayT>::release(env_, array_, elems_, mode_);
    }

    // Null when the array was null or its elements could not be obtained.
    Element* get() const { return elems_; }
    jsize size() const { return size_; }
    // Release without copying changes back (JNI_ABORT): for input-only arrays.
    void abandon() { mode_ = JNI_ABORT; }

private:
    JNIEnv* env_;
    ArrayT array_;
    Element* elems_;
    jsize size_;
    jint mode_ = 0;
};

// The current thread's environment; a thread the virtual machine does not know is attached for the holder's
// lifetime and detached again at scope exit.
class ThreadEnv {
public:
    ThreadEnv(JavaVM* vm, jint version);
    ThreadEnv(const ThreadEnv&) = delete;
    ThreadEnv& operator=(const ThreadEnv&) = delete;
    ~ThreadEnv();

    // Null when the thread had no environment and could not be attached.
    JNIEnv* env() const { return env_; }
    bool attachedHere() const { return attached_; }

private:
    JavaVM* vm_;
    JNIEnv* env_ = nullptr;
    bool attached_ = false;
};

}  // namespace jbridge
