// The browser host: creation and end of the browser, and its events turned into the notice
// window's four messages with the log lines developers know from the Windows client.
#include "client/window/html_popup_window.h"

#include <chrono>

#include "common/form_post.h"
#include "common/log.h"
#include "common/proxy.h"
#include "platform/last_error.h"

namespace tavrin {
using namespace platform;
using orvanta::Log;

namespace {

// The four problems the HTTP client can be told to let pass.
constexpr unsigned kRelaxableProblems =
    kCertUnknownAuthority | kCertWrongUsage | kCertNameMismatch | kCertDates;

// Milliseconds of the steady clock, truncated to 32 bits so that the value wraps. It is used only
// to time-stamp a log line.
unsigned TickCount() {
    return static_cast<unsigned>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace

CHTMLPopupWindow::~CHTMLPopupWindow() {
    // The browser's end reports to this object; it goes before the members it uses.
    m_pWB2.reset();
}

bool CHTMLPopupWindow::Create(HWND parent, const RECT* placement, int securityMode) {
    if (placement != nullptr)
        rcPlacement = *placement;
    // The caller's rectangle is copied, so pPlacement stays valid after the caller's RECT is gone.
    pPlacement = placement != nullptr ? &rcPlacement : nullptr;
    hWndNotify = parent;
    hWndParent = parent;
    uMsgHtmlEvent = WM_TAVRIN_HTML_EVENT;
    uMsgDocumentComplete = WM_TAVRIN_DOCUMENT_COMPLETE;
    uMsgBeforeNavigate = WM_TAVRIN_BEFORE_NAVIGATE;
    uMsgNavigateError = WM_TAVRIN_NAVIGATE_ERROR;
    bCreated = true;
    // The first address defaults to a blank page so that Navigate always has an address.
    if (szUrl.empty())
        szUrl = "about:blank";
    // On failure the notify window and most message numbers are cleared, so the listener methods
    // report nothing from this host.
    if (OnCreate(parent, securityMode) == -1) {
        hWndNotify = {};
        hWndParent = {};
        uMsgHtmlEvent = uMsgDocumentComplete = uMsgBeforeNavigate = 0;
        pPlacement = nullptr;
        bCreated = false;
        return false;
    }
    return true;
}

int CHTMLPopupWindow::OnCreate(HWND parent, int securityMode) {
    RECT rect;
    if (pPlacement != nullptr) {
        rect = *pPlacement;
    } else if (!GetClientRect(parent, &rect)) {
        Log("OnCreate: GetClientRect failed");
        return -1;
    }
    // The events of a new browser go to this object; the previous browser has ended.
    m_pUnkDoc.reset();
    m_pWB2 = platform::Browser::Create(parent, rect, *this, profile_);
    if (!m_pWB2) {
        orvanta::LogError();
        Log("OnCreate: CreateWindow failed");
        return -1;
    }
    hWndHost = m_pWB2->Window();
    // NOMOVE and NOSIZE keep the rectangle given to the browser; only the z-order changes, putting
    // the browser's window on top.
    SetWindowPos(hWndHost, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    Log("punkIE: %p", static_cast<void*>(m_pWB2.get()));
    Log("m_pWB2: %p", static_cast<void*>(m_pWB2.get()));
    Log("m_pIESink: %p", static_cast<void*>(this));
    nSecurityMode = securityMode;
    bDocumentLoaded = false;
    // The page leaves through the proxy the client's own requests take.
    m_pWB2->SetProxyChooser(
        [](std::string_view url) { return orvanta::ProxyForUrl(std::string(url)); });
    // A failed first navigation is only logged. OnCreate still returns 0, so Create reports
    // success.
    if (!m_pWB2->Navigate(szUrl))
        Log("OnCreate: Navigate failed");
    return 0;
}

void CHTMLPopupWindow::OnDestroy() {
    Log("OnDestroy");
    // Ending the browser ends its view and its events (OnQuit).
    m_pWB2.reset();
    m_pUnkDoc.reset();
    uMsgHtmlEvent = uMsgDocumentComplete = uMsgBeforeNavigate = 0;
    bCreated = false;
    pPlacement = nullptr;
    hWndNotify = {};
    hWndParent = {};
    hWndHost = {};
}

bool CHTMLPopupWindow::Navigate(std::string_view url, std::span<const char> postData,
                                std::string_view headers) {
    if (!m_pWB2)
        return false;
    if (postData.empty())
        return m_pWB2->Navigate(url);
    const auto answer = orvanta::PostForm(url, postData, headers, nSecurityMode);
    if (!answer) {
        Log("Post to %s failed (error %u)", std::string(url).c_str(), answer.error());
        return false;
    }
    // "text/html; charset=Shift_JIS": the type and, when given, the character set.
    std::string_view type = answer->contentType;
    std::string_view charset;
    if (const auto semicolon = type.find(';'); semicolon != std::string_view::npos) {
        std::string_view parameters = type.substr(semicolon + 1);
        type = type.substr(0, semicolon);
        if (const auto at = parameters.find("charset="); at != std::string_view::npos) {
            // For example, `text/html; charset="UTF-8"` gives the type "text/html" and the charset
            // UTF-8. The match on "charset=" is case-sensitive, and without it the charset stays
            // empty.
            charset = parameters.substr(at + 8);
            charset = charset.substr(0, charset.find(';'));
            if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"')
                charset = charset.substr(1, charset.size() - 2);
        }
    }
    // Spaces left before the ';' are trimmed from the type.
    while (!type.empty() && type.back() == ' ')
        type.remove_suffix(1);
    // The answer is shown under answer->url, the address the post reports it came from, rather
    // than under url.
    return m_pWB2->LoadContent(answer->body, type, charset, answer->url);
}

LRESULT CHTMLPopupWindow::ForwardKey(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_pWB2) {
        Log("pIOIPAO: %p", static_cast<void*>(m_pWB2.get()));
        m_pWB2->TranslateAccelerator(message, wParam, lParam);
    }
    // The result is always 0, whether or not the browser took the key.
    return 0;
}

bool CHTMLPopupWindow::OnHTMLEvent(int dispatchId, HTMLEvent* event) {
    if (!hWndNotify || uMsgHtmlEvent == 0)
        return false;
    // The event goes on only when the notice window answers 0. With no listener set up it is
    // stopped.
    return event != nullptr &&
           SendMessage(hWndNotify, uMsgHtmlEvent, EventParam(*event), dispatchId) == 0;
}

void CHTMLPopupWindow::OnDocumentComplete(IHTMLDocument* document) {
    if (!hWndNotify || uMsgDocumentComplete == 0)
        return;
    if (document == nullptr) {
        // A missing document is still reported, with both parameters 0, so the notice window
        // learns that loading ended.
        SendMessage(hWndNotify, uMsgDocumentComplete, 0, 0);
        return;
    }
    const std::optional<std::string> href = document->GetLocation();
    SendMessage(hWndNotify, uMsgDocumentComplete, DocumentParam(document),
                href ? AddressLParam(*href) : 0);
}

bool CHTMLPopupWindow::OnBeforeNavigate(std::string_view url) {
    // With no listener the navigation is allowed.
    if (!hWndNotify || uMsgBeforeNavigate == 0)
        return true;
    const std::string text(url);
    // SendMessage is synchronous, so text lives for as long as the notice window reads the
    // address.
    return SendMessage(hWndNotify, uMsgBeforeNavigate, AddressWParam(text), HostParam(*this)) == 0;
}

bool CHTMLPopupWindow::OnNavigateError(std::string_view url) {
    if (!hWndNotify || uMsgNavigateError == 0)
        return true;
    const std::string text(url);
    return SendMessage(hWndNotify, uMsgNavigateError, AddressWParam(text), HostParam(*this)) == 0;
}

// --- The browser's events (the browser-event sink). ---

bool CHTMLPopupWindow::OnBeforeNavigate(std::string_view url, bool topLevel) {
    const std::string text(url);
    Log("OnBeforeNavigate2: pvUrl: %s m_pUnkDoc: %p", text.c_str(),
        static_cast<void*>(m_pUnkDoc.get()));
    Log("   pvFlags: %d", 0);
    Log("   pvTarget: %s", "");
    Log("   PostData: %s", "");
    Log("   Headers: %s", "");
    // Navigations inside frames are always allowed and are not shown to the notice window.
    if (!topLevel) {
        Log("** Internal Navigation");
        return true;
    }
    if (!OnBeforeNavigate(url)) {
        Log("Canceled");
        return false;
    }
    // Between this point and the next completed document, OnPageEvent and OnPageState ignore the
    // page.
    bDocumentLoaded = false;
    if (m_pUnkDoc) {
        Log("OnBeforeNavigate2: m_pUnkDoc: %p", static_cast<void*>(m_pUnkDoc.get()));
        m_pUnkDoc.reset();
    }
    return true;
}

void CHTMLPopupWindow::OnDocumentComplete(std::string_view url, bool errorPage,
                                          const platform::PageSnapshot& page) {
    const std::string text(url);
    if (text.empty()) {
        Log("OnDocumentComplete (pDisp or pvUrl is NULL)");
        return;
    }
    Log("OnDocumentComplete %s", text.c_str());
    if (!m_pWB2)
        return;
    Log("Location %s", m_pWB2->Location().c_str());
    // A page that did not give its snapshot in time is its address alone.
    szShownAs = errorPage ? std::optional(kErrorPageAddress + text) : std::nullopt;
    std::shared_ptr<PageDocument> document = PageDocument::FromSnapshot(
        page, page.empty() && !szShownAs ? std::optional(text) : szShownAs);
    Log("m_pDocSink: %p", static_cast<void*>(this));
    Log("pDocDisp: %p", static_cast<void*>(document.get()));
    // The page rules run on the new document before its events are listened to.
    OnDocumentComplete(document.get());
    // The rules may have called OnDestroy through the notice window, which resets m_pWB2. In that
    // case the changes are not applied and the page is not marked loaded.
    if (!m_pWB2)
        return;  // the rules ended the window
    m_pWB2->ApplyChanges(document->TakeChanges());
    m_pUnkDoc = std::move(document);
    // Only a text zoom below normal is raised to normal; a larger zoom is kept.
    if (m_pWB2->TextZoom() < 1.0)
        m_pWB2->SetTextZoom(1.0);
    bDocumentLoaded = true;
}

void CHTMLPopupWindow::OnPageState(const platform::PageSnapshot& page) {
    // Snapshots that arrive before the document is complete are dropped, so a half-loaded page
    // never becomes the document.
    if (bDocumentLoaded && m_pUnkDoc)
        m_pUnkDoc = PageDocument::FromSnapshot(page, szShownAs);
}

bool CHTMLPopupWindow::OnNavigateError(std::string_view url, int status) {
    const std::string text(url);
    Log("OnNavigateError: pvUrl: %s", text.c_str());
    Log("   pvTarget: %s", "");
    Log("   pvStatusCode: %d", status);
    // Returning false cancels the browser's handling of the error; the status is only logged.
    if (!OnNavigateError(url)) {
        Log("Canceled");
        return false;
    }
    return true;
}

void CHTMLPopupWindow::OnQuit() {
    Log("OnQuit()");
}

// --- The document's events (the document-event sink). ---

bool CHTMLPopupWindow::OnPageEvent(const platform::PageEvent& event) {
    // Every event type other than "keypress" is reported as a click.
    const int dispatchId = event.type == "keypress" ? DISPID_HTMLELEMENTEVENTS2_ONKEYPRESS
                                                    : DISPID_HTMLELEMENTEVENTS2_ONCLICK;
    // Events reach the rules only from a loaded document, as its sink is connected then.
    if (!bDocumentLoaded || !m_pUnkDoc)
        return true;
    Log("[CDocSink] OnClick or KeyUp %d", static_cast<int>(TickCount()));
    // The page as the event found it; it stays while the rules read it, even if they end the
    // window.
    const std::shared_ptr<PageDocument> document =
        PageDocument::FromSnapshot(event.page, szShownAs);
    // The event's snapshot becomes the current document, so later calls to Document() see the page
    // as the event found it.
    m_pUnkDoc = document;
    HTMLEvent html{event, document.get()};
    Log("spWnd: %p", static_cast<void*>(m_pUnkDoc.get()));
    Log("spObj: %p", static_cast<void*>(&html));
    Log("pObj: %p Ctrl: %d keyCode: %d", static_cast<void*>(&html), event.ctrlKey ? 1 : 0,
        event.keyCode);
    Log("[CDocSink] OnHTMLEvent");
    const bool go = OnHTMLEvent(dispatchId, &html);
    // The rules' changes reach the page only while the browser still exists.
    if (m_pWB2)
        m_pWB2->ApplyChanges(document->TakeChanges());
    Log("[CDocSink] OnHTMLEvent End");
    Log("[CDocSink] OnClick or KeyUp End");
    Log("Event: %x", static_cast<unsigned>(dispatchId));
    return go;
}

void CHTMLPopupWindow::OnContextMenu() {
    Log("On Context Menu");
}

void CHTMLPopupWindow::OnActivate(std::string_view inputName) {
    Log("OnActivate");
    Log("INPUT NAME = %s", std::string(inputName).c_str());
}

bool CHTMLPopupWindow::OnCertificateProblem(std::string_view, unsigned problems) {
    // Problems are let pass only in security mode 1, and only when every reported bit is one of
    // the four relaxable ones. For example, kCertDates alone passes, but kCertDates together with
    // any other bit fails.
    if (nSecurityMode != 1 || problems == 0 || (problems & ~kRelaxableProblems) != 0)
        return false;
    Log("CWBHttpSecirity::OnSecurityProblem");
    return true;
}

}  // namespace tavrin
