/* Machine-dependent JNI types for Windows (x86 and x64), for building our JNI libraries with MinGW-w64.
   A Linux JDK ships only its own platform's variant of this header. */
#ifndef LUMETRA_WIN32_JNI_MD_H
#define LUMETRA_WIN32_JNI_MD_H

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

typedef long jint; /* 32 bits on Windows, x86 and x64 alike */
typedef __int64 jlong;
typedef signed char jbyte;

#endif
