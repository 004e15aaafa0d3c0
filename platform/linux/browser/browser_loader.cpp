// The client opens the engine only when it makes its first browser: WebKit and the libraries it
// pulls in are not loaded for a logon that shows no notice. The module travels inside the program,
// so that the one file a client update replaces always carries its own browser, and it is opened
// from memory.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/last_error.h"
#include "platform/linux/browser/webkit_browser.h"
#include "platform/unique_fd.h"

// The module's bytes, put into the program by the build (browser_image.cpp).
extern "C" const unsigned char orvanta_browser_image[];
extern "C" const unsigned char orvanta_browser_image_end[];

namespace platform {
namespace {

const browser_internal::BrowserModule* OpenModule() {
    UniqueFd image(memfd_create("orvanta-browser", MFD_CLOEXEC));
    if (!image.valid()) {
        std::fprintf(stderr, "The browser module cannot be put in memory (errno %d).\n", errno);
        return nullptr;
    }
    for (const unsigned char* at = orvanta_browser_image; at < orvanta_browser_image_end;) {
        const ssize_t wrote = write(image.get(), at, orvanta_browser_image_end - at);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            std::fprintf(stderr, "The browser module cannot be put in memory (errno %d).\n", errno);
            return nullptr;
        }
        at += wrote;
    }
    // Never closed: the engine's threads and its libraries stay for the life of the process.
    const std::string path = "/proc/self/fd/" + std::to_string(image.get());
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "The browser module cannot be opened: %s\n", dlerror());
        return nullptr;
    }
    return static_cast<const browser_internal::BrowserModule*>(
        dlsym(handle, browser_internal::kModuleSymbol));
}

}  // namespace

std::unique_ptr<Browser> Browser::Create(HWND parent, const RECT& rect, BrowserEvents& events,
                                         BrowserProfile& profile) {
    static const browser_internal::BrowserModule* const module = OpenModule();
    if (module == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return module->create(parent, rect, events, profile);
}

}  // namespace platform
