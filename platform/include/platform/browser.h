#pragma once
// The embedded web browser: one page view placed as a child window of class
// "Internet Explorer_Server" in a window, its events (top-level navigations, loads, failures,
// clicks and key presses in the page, the context menu, certificate problems), each loaded page
// and page event with a snapshot of the page, and the page changed by a script it does not wait
// for. The host is never asked to wait for the page.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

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

// What the page rules read of a page, as JSON: {"doc": the document's token, "location",
// "elements": [{"n": element, "p": parent element (0 for none), "t": tag name in lower case,
// "a": {attribute: text}, "checked" (inputs), "value" (inputs, text areas, options, buttons),
// "selected" (lists' index)}]} in document order. It holds the body, every element with an id,
// every form control and the event's source, each with its ancestors; elements are numbered in
// the page's element table, which lasts as long as the document.
using PageSnapshot = std::string;

// Elements a change list creates are numbered from here, in the order it creates them.
inline constexpr std::uint32_t kCreatedElements = 0x40000000;

// A click or key press on the page, before the page has acted on it.
struct PageEvent {
    std::string type;  // "click" or "keypress"
    int keyCode = 0;
    bool ctrlKey = false;
    std::uint32_t element = 0;  // the source element in the page's element table; 0 for none
    PageSnapshot page;          // the page as the event found it
};

// Certificate problems of a secure page (bits).
enum CertificateProblem : unsigned {
    kCertUnknownAuthority = 1,
    kCertWrongUsage = 2,
    kCertNameMismatch = 4,
    kCertDates = 8,
    kCertOther = 16,
};

// The host's side. Calls arrive on the window thread from the program's main loop, and each is
// answered at once; a link is followed only once the host has let its click go on.
class BrowserEvents {
  public:
    virtual ~BrowserEvents() = default;
    // A navigation is about to load a document: of the whole page (topLevel; false cancels
    // it and the page stays), or of a frame inside it (the answer is not looked at).
    virtual bool OnBeforeNavigate(std::string_view url, bool topLevel) = 0;
    // The page has loaded; errorPage: it is the engine's error page for url, which failed. page
    // is empty when the page did not answer in time.
    virtual void OnDocumentComplete(std::string_view url, bool errorPage,
                                    const PageSnapshot& page) = 0;
    // The shown page's state changed (a form control, or a navigation is about to leave it).
    virtual void OnPageState(const PageSnapshot& page) = 0;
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

namespace browser_internal {
struct ProfileAccess;
}

// Where pages keep their content, cookies and cache: a data folder, shared by the browsers made
// with the profile. Making one loads nothing; the engine's part of it is made with its first
// browser and freed with the profile, once the browsers made with it have ended too.
class BrowserProfile {
  public:
    explicit BrowserProfile(std::string dataDir) : dataDir_(std::move(dataDir)) {}
    BrowserProfile(const BrowserProfile&) = delete;
    BrowserProfile& operator=(const BrowserProfile&) = delete;
    const std::string& DataDir() const { return dataDir_; }

    // The engine's part, which only the engine knows.
    class Engine {
      public:
        virtual ~Engine() = default;
    };

  private:
    friend struct browser_internal::ProfileAccess;
    std::string dataDir_;
    std::unique_ptr<Engine> engine_;
};

// The engine is loaded when the first browser is made, so that a program that shows no page does
// not pay for it.
class Browser {
  public:
    // A view in parent at rect (parent's client coordinates), keeping its content, cookies and
    // cache in profile, which must outlive the call. nullptr (last error set) when it cannot be
    // made.
    [[nodiscard]] static std::unique_ptr<Browser> Create(HWND parent, const RECT& rect,
                                                         BrowserEvents& events,
                                                         BrowserProfile& profile);
    virtual ~Browser() = default;  // ends the view (OnQuit)
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // The child window of class "Internet Explorer_Server"; key presses in the page reach the
    // window thread's queue as WM_KEYDOWN and WM_KEYUP for it.
    [[nodiscard]] virtual HWND Window() const = 0;
    // Where the page's requests go, asked with the address before each load of an http or https
    // document: a proxy server "host:port", or nullopt for a direct connection. Until it is
    // set, and for other documents, the engine's own choice holds.
    using ProxyChooser = std::function<std::optional<std::string>(std::string_view url)>;
    virtual void SetProxyChooser(ProxyChooser chooser) = 0;
    // Starting a load, showing content and reloading can fail; the compiler checks their results
    // at non-virtual calls only, hence the split into a checked call and the engine's part.
    [[nodiscard]] bool Navigate(std::string_view url) { return StartNavigation(url); }
    // Shows content fetched by the host (a page's bytes, their MIME type and character set,
    // either may be empty) as the document at url, as if the view had loaded url itself.
    [[nodiscard]] bool LoadContent(std::span<const char> content, std::string_view mimeType,
                                   std::string_view encoding, std::string_view url) {
        return ShowContent(content, mimeType, encoding, url);
    }
    [[nodiscard]] virtual std::string Location() const = 0;
    [[nodiscard]] bool Reload() { return StartReload(); }
    // The print dialog for the page (modal); false when it could not be shown.
    virtual bool Print() = 0;
    // Text size: 1.0 is normal. The page is zoomed by the screen's logical resolution / 96 as
    // well, with this on top.
    [[nodiscard]] virtual double TextZoom() const = 0;
    virtual void SetTextZoom(double zoom) = 0;
    // Applies changes to the page they were made for, as JSON: {"doc": the snapshot's token,
    // "ops": [["attribute", n, name, text], ["checked", n, bool], ["value", n, text],
    // ["selected", n, index], ["create", n, tag], ["text", n, text], ["append", parent, n]]};
    // elements are numbered as in a snapshot. Nothing waits for the page; a page that has gone
    // is left alone.
    virtual void ApplyChanges(std::string_view changes) = 0;
    // The page's snapshot as it is now, answered later from the main loop; empty when the page
    // does not answer within a few seconds or the browser ends first.
    virtual void TakeSnapshot(std::function<void(PageSnapshot)> done) = 0;
    // Runs a script on the page in the host's own script world (the page's scripts do not see
    // it); answered later from the main loop, nullopt on a script error. __orvanta.el(n) is the
    // element n of the page's element table there.
    using ScriptAnswer = std::function<void(std::optional<ScriptValue>)>;
    virtual void Evaluate(std::string_view script, ScriptAnswer answer) = 0;
    // The browser's own keys (F5 reloads, Ctrl+P prints); whether the key was one of them.
    virtual bool TranslateAccelerator(UINT message, WPARAM wParam, LPARAM lParam) = 0;

  protected:
    Browser() = default;

  private:
    virtual bool StartNavigation(std::string_view url) = 0;
    virtual bool ShowContent(std::span<const char> content, std::string_view mimeType,
                             std::string_view encoding, std::string_view url) = 0;
    virtual bool StartReload() = 0;
};

}  // namespace platform
