#pragma once
// CHTMLPopupWindow: the browser host of the notice window. It places one browser at the notice
// window's browser rectangle, and turns the browser's events (the roles of the browser-event
// sink and the document-event sink) into four synchronous messages to the notice window, whose
// answers decide whether a click, a key press or a navigation goes on. It keeps the context
// menu away, raises a text size below normal to normal, and lets a page with certificate
// problems load when the security mode is 1.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "client/window/html_document.h"
#include "client/window/message_payloads.h"
#include "client/window/page_document.h"
#include "client/window/page_rules.h"
#include "platform/browser.h"
#include "platform/window.h"
#include "platform/window_controls.h"

namespace tavrin {

// The address under which the engine's error page reaches the rules: the Windows browser shows
// its error pages from its "res" resources, with the failed address after the "#".
inline constexpr char kErrorPageAddress[] = "res://error.htm#";

// Dispatch ids of the page's events.
inline constexpr int DISPID_HTMLELEMENTEVENTS2_ONCLICK = -600;
inline constexpr int DISPID_HTMLELEMENTEVENTS2_ONKEYPRESS = -603;

class IHTMLPopupEventListener {
  public:
    virtual ~IHTMLPopupEventListener() = default;
    virtual bool OnHTMLEvent(int dispatchId, HTMLEvent* event) = 0;
    virtual void OnDocumentComplete(IHTMLDocument* document) = 0;
    virtual bool OnBeforeNavigate(std::string_view url) = 0;
    virtual bool OnNavigateError(std::string_view url) = 0;
};

class CHTMLPopupWindow final : public IHTMLPopupEventListener, private platform::BrowserEvents {
  public:
    // The host's pages keep their content, cookies and cache in profile, which outlives the host.
    CHTMLPopupWindow(PageRules pageRules, platform::BrowserProfile& profile)
        : rules(std::move(pageRules)), profile_(profile) {}
    ~CHTMLPopupWindow() override;
    CHTMLPopupWindow(const CHTMLPopupWindow&) = delete;
    CHTMLPopupWindow& operator=(const CHTMLPopupWindow&) = delete;

    // Places the browser in parent at placement (the parent's client area when null) and
    // navigates it to szUrl ("about:blank" when empty); false when the browser cannot be made.
    bool Create(platform::HWND parent, const platform::RECT* placement, int securityMode);
    int OnCreate(platform::HWND parent, int securityMode);
    // Ends the browser (OnQuit) and forgets the windows.
    void OnDestroy();
    // The browser's own keys for a key message the notice window passes on.
    platform::LRESULT ForwardKey(platform::UINT message, platform::WPARAM wParam,
                                 platform::LPARAM lParam);

    bool OnHTMLEvent(int dispatchId, HTMLEvent* event) override;
    void OnDocumentComplete(IHTMLDocument* document) override;
    bool OnBeforeNavigate(std::string_view url) override;
    bool OnNavigateError(std::string_view url) override;

    // Navigates the browser to url. With post data the client posts exactly those bytes with the
    // header lines (as the browser would) and shows the answer under its address; false when
    // there is no browser or the post got no answer.
    bool Navigate(std::string_view url, std::span<const char> postData = {},
                  std::string_view headers = {});

    // The browser while one exists (Home, Print, the rules), and the loaded document: the page
    // as its last snapshot showed it, with what the rules changed.
    platform::Browser* Browser() const { return m_pWB2.get(); }
    IHTMLDocument* Document() const { return m_pUnkDoc.get(); }

    // What the notice window does with this host's pages, given when the host is made.
    PageRules rules;
    std::string szUrl;  // the first address; at most 2049 characters
    bool bCreated = false;
    platform::HWND hWndNotify;
    platform::HWND hWndHost;
    platform::HWND hWndParent;
    platform::UINT uMsgHtmlEvent = 0;
    platform::UINT uMsgDocumentComplete = 0;
    platform::UINT uMsgBeforeNavigate = 0;
    platform::UINT uMsgNavigateError = 0;
    int nSecurityMode = -1;

  private:
    // The browser's events.
    bool OnBeforeNavigate(std::string_view url, bool topLevel) override;
    void OnDocumentComplete(std::string_view url, bool errorPage,
                            const platform::PageSnapshot& page) override;
    void OnPageState(const platform::PageSnapshot& page) override;
    bool OnNavigateError(std::string_view url, int status) override;
    void OnQuit() override;
    bool OnPageEvent(const platform::PageEvent& event) override;
    void OnContextMenu() override;
    void OnActivate(std::string_view inputName) override;
    bool OnCertificateProblem(std::string_view url, unsigned problems) override;

    platform::BrowserProfile& profile_;
    std::unique_ptr<platform::Browser> m_pWB2;
    // The page as last seen: the document the events come from, made again from each snapshot.
    // Shared so that an event's rules may end the window while they still read it.
    std::shared_ptr<PageDocument> m_pUnkDoc;
    std::optional<std::string> szShownAs;  // the address the document reports, when not its own
    const platform::RECT* pPlacement = nullptr;  // points at rcPlacement while given
    platform::RECT rcPlacement;
    bool bDocumentLoaded = false;
};

}  // namespace tavrin
