// A shared library (plug-in, driver DLL) loaded at run time: dlopen on POSIX systems, LoadLibrary on Windows.
#pragma once

#include <memory>
#include <string>

namespace platform {

class SharedLibrary {
public:
    /// Loads the library at `path` (a bare name is searched the system's way). Null on failure, with the
    /// system's reason in *error.
    static std::unique_ptr<SharedLibrary> open(const std::string& path, std::string* error = nullptr);

    /// Unloads the library; addresses taken from it are invalid afterwards.
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    /// Address of an exported symbol by its exact (undecorated) name, or null.
    void* symbol(const char* name) const;

    /// True when the code or data at `address` belongs to this library.
    bool contains(const void* address) const;

private:
    explicit SharedLibrary(void* handle) : handle_(handle) {}
    void* handle_;
};

/// The file name a plug-in or JNI library of that base name has on this system ("telectl" -> "libtelectl.so" or
/// "telectl.dll").
std::string sharedLibraryFileName(const std::string& baseName);

}  // namespace platform
