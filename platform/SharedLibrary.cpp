/*
 * Loads a shared library at run time and looks up its exports, with a Windows and a POSIX
 * implementation chosen at compile time. open hands the native handle to a SharedLibrary that owns
 * it and unloads it in its destructor; symbol and contains only query that handle.
 */
#include "platform/SharedLibrary.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>

#include <cstring>
#endif

namespace platform {

#ifdef _WIN32

namespace {
std::string lastErrorText() {
    const DWORD code = GetLastError();
    char* text = nullptr;
    const DWORD n =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text, which is freed with
    // LocalFree; a code without a message becomes "error <code>".
    std::string result = n && text ? std::string(text, n) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    // System messages end in CR LF, which would break the one-line error text.
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' '))
        result.pop_back();
    return result;
}
}  // namespace

std::unique_ptr<SharedLibrary> SharedLibrary::open(const std::string& path, std::string* error) {
    // No error dialog for a missing dependency: the caller reports the failure.
    const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryA(path.c_str());
    // The reason is read straight after LoadLibraryA, while the last error still belongs to it.
    const std::string why = module ? std::string() : lastErrorText();
    // The previous mode is restored because the error mode is process-wide.
    SetErrorMode(previous);
    if (!module) {
        if (error) *error = path + ": " + why;
        return nullptr;
    }
    return std::unique_ptr<SharedLibrary>(new SharedLibrary(module));
}

SharedLibrary::~SharedLibrary() {
    FreeLibrary(static_cast<HMODULE>(handle_));
}

void* SharedLibrary::symbol(const char* name) const {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

bool SharedLibrary::contains(const void* address) const {
    HMODULE owner = nullptr;
    // With UNCHANGED_REFCOUNT, finding the owner adds no reference, so the check cannot keep a
    // module loaded.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &owner))
        return false;
    return owner == static_cast<HMODULE>(handle_);
}

std::string sharedLibraryFileName(const std::string& baseName) {
    return baseName + ".dll";
}

#else

std::unique_ptr<SharedLibrary> SharedLibrary::open(const std::string& path, std::string* error) {
    // Clearing dlerror first makes the text read after a failure belong to this dlopen.
    dlerror();
    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here rather than at a
    // later call; RTLD_LOCAL keeps its symbols from resolving other libraries.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        if (error) *error = why ? why : path + ": cannot load";
        return nullptr;
    }
    return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle));
}

SharedLibrary::~SharedLibrary() {
    dlclose(handle_);
}

void* SharedLibrary::symbol(const char* name) const {
    return dlsym(handle_, name);
}

bool SharedLibrary::contains(const void* address) const {
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr(address, &info) == 0 || dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || !map) return false;
    // dladdr names the object by its link map entry, the same one the handle refers to.
    return info.dli_fname && map->l_name && std::strcmp(info.dli_fname, map->l_name) == 0;
}

std::string sharedLibraryFileName(const std::string& baseName) {
    return "lib" + baseName + ".so";
}

#endif

}  // namespace platform
