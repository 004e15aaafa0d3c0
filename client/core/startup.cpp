#include "client/core/startup.h"

#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "client/context/app_context.h"
#include "client/core/feed_cache.h"
#include "client/core/main_window.h"
#include "client/machine/channel/misc_reg.h"
#include "client/resources/string_table.h"
#include "client/settings/client_log.h"
#include "common/log.h"
#include "contract/launch_token.h"
#include "contract/service_contract.h"
#include "platform/browser.h"
#include "platform/last_error.h"
#include "platform/mutex.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/window.h"
#include "platform/window_controls.h"

namespace tavrin {
using orvanta::Log;

namespace {

using orvanta::kMainModuleMutex;
using orvanta::kProcessingUpdateMutex;

// Probes the service's update mutex; true while the service is replacing the client. A handle
// that opens is kept until the end, as the caller holds it.
bool UpdateInProgress(platform::NamedMutex& handle) {
    auto opened = platform::NamedMutex::Open(kProcessingUpdateMutex);
    if (opened) {
        handle = std::move(*opened);
        Log("Now processing update... (%d)", static_cast<int>(opened.error()));
        return true;
    }
    if (opened.error() == platform::ERROR_FILE_NOT_FOUND) {
        Log("Not processing update.");
        return false;
    }
    Log("OpenMutex failed.");
    return true;
}

// The client log's file, open from its construction to every way out of TavrinMain.
class ClientLogFile {
  public:
    ClientLogFile() { OpenClientLog(); }
    ~ClientLogFile() { orvanta::ProcessLog().CloseFile(); }
    ClientLogFile(const ClientLogFile&) = delete;
    ClientLogFile& operator=(const ClientLogFile&) = delete;
};

std::string LoadTitle(std::uint32_t id) {
    return resources::LoadStringToBuffer(id).value_or(std::string());
}

// Enable 3 or more is taken as a request to switch the client on for good: it is written back as
// 0 through a channel of its own, which stays open until the program ends.
void ApplyEnableRewrite(MiscCommon::CMiscReg& reg) {
    if (reg.Open() == MiscCommon::MISC_SUCCESS)
        reg.SetDword(kNativeRegKeyPath, kEnable, 0);
}

}  // namespace

int TavrinMain(std::string_view argumentText) {
    const auto mainMutex = platform::NamedMutex::Create(kMainModuleMutex);
    if (!mainMutex || mainMutex->alreadyExisted())
        return 0;

    std::unique_ptr<APP_CONTEXT> ctx(new (std::nothrow) APP_CONTEXT);
    if (!ctx) {
        Log("new APP_CONTEXT failed");
        return kExitNoMemory;
    }

    const ClientLogFile logFile;
    const std::string stars(75, '*');
    Log("%s", stars.c_str());
    Log("*** Tavrin Utility started. BUILT-ON %s %s", __DATE__, __TIME__);
    Log("%s", stars.c_str());

    platform::NamedMutex updateMutex;
    if (UpdateInProgress(updateMutex)) {
        Log("Now processing update. Exit application.");
        return 0;
    }

    ctx->szMainWindowTitle = kMainWindowTitle;
    ctx->szMainWindowClass = kMainWindowClass;
    ctx->szAppTitle = LoadTitle(resources::IDS_APP_TITLE);
    ctx->szNoticeWindowClass = LoadTitle(resources::IDS_NOTICE_WINDOW_CLASS);

    if (argumentText != orvanta::kLaunchToken) {
        if (const auto text = resources::LoadString(resources::IDS_LAUNCHED_INCORRECTLY))
            platform::MessageBox({}, *text, ctx->szAppTitle, platform::MB_OK);
        return 0;
    }

    // Settings that cannot be read are not their defaults: Enable may say 2.
    if (const auto err = MachineSettingsReadError(); err != platform::ERROR_SUCCESS) {
        Log("Machine settings cannot be read (error %u), exit.", static_cast<unsigned>(err));
        std::fprintf(stderr, "Tavrin: machine settings cannot be read (error %u)\n",
                     static_cast<unsigned>(err));
        orvanta::ProcessLog().CloseFile();
        return 1;
    }
    MiscCommon::CMiscReg enableReg;
    const auto enable = ReadEnable();
    if (enable && *enable == 2) {
        return 0;
    }
    if (enable && *enable >= 3)
        ApplyEnableRewrite(enableReg);

    ctx->pMiscCommon.reset(new (std::nothrow) MiscCommon::CMiscCommon);
    if (!ctx->pMiscCommon) {
        Log("new CMisc failed");
        return 1;
    }
    if (ctx->pMiscCommon->Open() != MiscCommon::MISC_SUCCESS) {
        Log("Misc open failed");
        return 1;
    }
    ctx->szRegKeyPath = kNativeRegKeyPath;
    // The notice pages' data lives beside the client's cache; the engine is loaded only when the
    // first notice window is made.
    ctx->browserProfile = std::make_unique<platform::BrowserProfile>(
        (platform::ClientCacheFolder() / "browser").string());

    int exitCode = 0;
    platform::WNDCLASS cls;
    cls.lpfnWndProc = MainWndProc;
    cls.lpszClassName = ctx->szMainWindowClass;
    platform::RegisterClass(cls);
    const platform::HWND main = platform::CreateWindowEx(
        0, ctx->szMainWindowClass, ctx->szMainWindowTitle, 0, 0, 0, 1, 1, {}, ctx.get());
    if (main) {
        ctx->hWndMain = main;
        // A logout (SIGTERM, SIGHUP, the session leaving the table) reaches the windows as
        // WM_ENDSESSION, so the notice state is saved before the client goes.
        platform::WatchSessionEnd();
        exitCode = RunMessageLoop(*ctx);
        platform::DestroyWindow(main);
    }
    platform::UnregisterClass(ctx->szMainWindowClass);

    ReleaseItems(*ctx);
    return exitCode;
}

}  // namespace tavrin
