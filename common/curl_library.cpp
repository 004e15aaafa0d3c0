/*
 * Loads libcurl at run time and resolves the entry points the program uses into one static table.
 * Curl runs Load once through a function-local static, so every later call returns the same
 * pointer, or the same nullptr after a failure, without trying again. Load opens the library,
 * resolves each symbol in order, and calls curl_global_init before it hands out the table.
 */
#include "common/curl_library.h"

#include <dlfcn.h>

#include <mutex>

#include "common/log.h"

namespace orvanta {
namespace {

// Stores the symbol's address, cast to the entry's pointer type, in entry; a missing symbol leaves
// entry null and logs its name.
template <typename Function>
bool Resolve(void* library, const char* name, Function& entry) {
    entry = reinterpret_cast<Function>(::dlsym(library, name));
    if (entry == nullptr)
        Log("libcurl has no %s", name);
    return entry != nullptr;
}

const CurlLibrary* Load() {
    static CurlLibrary curl;
    // The library's own soname, so the program runs against the libcurl it was built for.
    void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        Log("libcurl cannot be loaded: %s", ::dlerror());
        return nullptr;
    }
    decltype(&curl_global_init) globalInit = nullptr;
    // The && chain stops at the first missing symbol, so only that name is logged and the later
    // entries stay unresolved.
    const bool resolved = Resolve(library, "curl_global_init", globalInit) &&
                          Resolve(library, "curl_easy_init", curl.easy_init) &&
                          Resolve(library, "curl_easy_cleanup", curl.easy_cleanup) &&
                          Resolve(library, "curl_easy_setopt", curl.easy_setopt) &&
                          Resolve(library, "curl_easy_getinfo", curl.easy_getinfo) &&
                          Resolve(library, "curl_easy_pause", curl.easy_pause) &&
                          Resolve(library, "curl_multi_init", curl.multi_init) &&
                          Resolve(library, "curl_multi_cleanup", curl.multi_cleanup) &&
                          Resolve(library, "curl_multi_add_handle", curl.multi_add_handle) &&
                          Resolve(library, "curl_multi_remove_handle", curl.multi_remove_handle) &&
                          Resolve(library, "curl_multi_perform", curl.multi_perform) &&
                          Resolve(library, "curl_multi_poll", curl.multi_poll) &&
                          Resolve(library, "curl_multi_info_read", curl.multi_info_read) &&
                          Resolve(library, "curl_slist_append", curl.slist_append) &&
                          Resolve(library, "curl_slist_free_all", curl.slist_free_all) &&
                          Resolve(library, "curl_getdate", curl.getdate);
    if (!resolved || globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        Log("libcurl cannot be used");
        return nullptr;
    }
    return &curl;
}

}  // namespace

const CurlLibrary* Curl() {
    // A function-local static is initialized exactly once, even when several threads call first,
    // so Load never runs twice.
    static const CurlLibrary* const loaded = Load();
    return loaded;
}

}  // namespace orvanta
