#pragma once
// The embedded web browser: one page view placed as a child window of class
// "Internet Explorer_Server" in a window, its events (top-level navigations, loads, failures,
// clicks and key presses in the page, the context menu, certificate problems), and a
// synchronous script call on the live page for the document interface built on it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/window.h"
#include "platform/window_controls.h"

namespace platform {

inline constexpr char kBrowserWindowClass[] = "Internet Explorer_Server";

// What a script on the page answered.
struct ScriptValue {
    enum class Kind { Undefined, Null, Boolean, Number, String };
    Kind kind = Kind::Undefined;
    bool boolean = false;
    double number = 0;
    std::string text;  // strings, and objects as JSON
};

// A click or key press on the page, before the page has acted on it.
struct PageEvent {
    std::string type;  // "click" or "keypress"
    int keyCode = 0;
    bool ctrlKey = false;
    std::uint32_t element = 0;  // the source element in the page's element table; 0 for none
};

// Certificate problems of a secure page (bits).
enum CertificateProblem : unsigned {
    kCertUnknownAuthority = 1,
    kCertWrongUsage = 2,
    kCertNameMismatch = 4,
    kCertDates = 8,
    kCertOther = 16,
};

// The host's side. Calls arrive on the window thread, one at a time: an event that comes while
// the host is still answering another (or waiting for a script) waits until it has answered.
class BrowserEvents {
  public:
    virtual ~BrowserEvents() = default;
    // A navigation is about to load a document: of the whole page (topLevel; false cancels
    // it and the page stays), or of a frame inside it (the answer is not looked at).
    virtual bool OnBeforeNavigate(std::string_view url, bool topLevel) = 0;
    // The page has loaded; errorPage: it is the engine's error page for url, which failed.
    virtual void OnDocumentComplete(std::string_view url, bool errorPage) = 0;
    // The page could not be loaded; false would cancel the engine's error page.
    virtual bool OnNavigateError(std::string_view url, int status) = 0;
    // The view has ended.
    virtual void OnQuit() = 0;
    // A click or key press; false cancels it, so a link it would follow is not followed.
    virtual bool OnPageEvent(const PageEvent& event) = 0;
    // The page asked for its context menu (none is shown).
    virtual void OnContextMenu() = 0;
    // An input field with a name became active (it has the focus).
    virtual void OnActivate(std::string_view inputName) = 0;
    // A secure page has certificate problems (CertificateProblem bits); true loads it anyway.
    virtual bool OnCertificateProblem(std::string_view url, unsigned problems) = 0;
};

class Browser {
  public:
    // A view in parent at rect (parent's client coordinates), keeping its content, cookies and
    // cache under dataDir. nullptr (last error set) when it cannot be made.
    static std::unique_ptr<Browser> Create(HWND parent, const RECT& rect, BrowserEvents& events,
                                           const std::string& dataDir);
    ~Browser();  // ends the view (OnQuit)
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // The child window of class "Internet Explorer_Server"; key presses in the page reach the
    // window thread's queue as WM_KEYDOWN and WM_KEYUP for it.
    HWND Window() const;
    // Where the page's requests go, asked with the address before each load of an http or https
    // document: a proxy server "host:port", or nullopt for a direct connection. Until it is
    // set, and for other documents, the engine's own choice holds.
    using ProxyChooser = std::function<std::optional<std::string>(std::string_view url)>;
    void SetProxyChooser(ProxyChooser chooser);
    bool Navigate(std::string_view url);
    // Shows content fetched by the host (a page's bytes, their MIME type and character set,
    // either may be empty) as the document at url, as if the view had loaded url itself.
    bool LoadContent(std::span<const char> content, std::string_view mimeType,
                     std::string_view encoding, std::string_view url);
    std::string Location() const;
    bool Reload();
    // The print dialog for the page (modal).
    bool Print();
    // Text size: 1.0 is normal. The page is zoomed by the screen's logical resolution / 96 as
    // well, with this on top.
    double TextZoom() const;
    void SetTextZoom(double zoom);
    // Runs a script on the live page in the host's own script world (the page's scripts do not
    // see it) and waits for its answer; nullopt on a script error or when the page does not
    // answer. The host's world has __orvanta.el(id) and __orvanta.id(element) for the page's
    // element table.
    std::optional<ScriptValue> Evaluate(std::string_view script);
    // The browser's own keys (F5 reloads, Ctrl+P prints); whether the key was one of them.
    bool TranslateAccelerator(UINT message, WPARAM wParam, LPARAM lParam);

    struct Impl;  // the engine's side

  private:
    explicit Browser(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform
