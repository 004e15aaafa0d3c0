// The page contract's rules with the log lines developers know from the Windows client.
#include "client/window/page_interaction.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/core/run_cycle.h"
#include "client/resources/string_table.h"
#include "client/state/state_store.h"
#include "client/window/form_fill.h"
#include "client/window/notice_window.h"
#include "common/download.h"
#include "common/log.h"
#include "platform/environment.h"
#include "platform/last_error.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace tavrin {
using namespace platform;
using orvanta::Log;

namespace {

// The read box's id: each page load ticks it from the item's dwRead, and CollectCheckBox copies a
// tick back into dwRead.
constexpr char kReadBox[] = "tavrin_chk_read";
// The agreement box is set only when dwSendAgreement is nonzero, ticked for 1 and unticked
// otherwise; CollectCheckBox reads it back as 1 for ticked and 2 for unticked.
constexpr char kAgreementBox[] = "tavrin_chk_send_info_agreement";
// An href starting with this prefix asks to start a program; what follows it is the command line.
// sizeof kProgramLink - 1 is the prefix length without the terminating zero.
constexpr char kProgramLink[] = "tk-exec:";
// Passed as the size limit to ExpandEnvironmentStrings for a program link's command line.
constexpr std::size_t kCommandLineUnits = 520;
// Sent with the form data that GotoNextPage posts.
constexpr char kFormHeaders[] = "Content-Type: application/x-www-form-urlencoded\r\n";

// Worked out on the first page load, kept for the life of the process.
std::optional<std::filesystem::path> g_openerPath;

std::string_view Scheme(std::string_view address) {
    return address.substr(0, address.find(':'));
}

std::string_view FileName(std::string_view address) {
    address = address.substr(0, address.find('#'));
    const auto slash = address.rfind('/');
    return slash == std::string_view::npos ? address : address.substr(slash + 1);
}

// Both comparisons are case-sensitive, and the file may sit in any folder.
bool IsHomePage(std::string_view address) {
    return Scheme(address) == "file" && FileName(address) == "content.html";
}

// The four-iterator std::equal fails on different lengths. The unsigned char casts keep bytes
// above 127 valid for std::tolower.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The host of an absolute http or https address, lower case, without user and port.
std::optional<std::string> HostOf(std::string_view address) {
    const auto start = address.find("://");
    if (start == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = address.substr(start + 3);
    rest = rest.substr(0, rest.find_first_of("/?#\\"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos)
        rest.remove_prefix(at + 1);
    // A bracketed IPv6 host such as "[::1]:80" keeps its brackets. Without a ']', npos + 1 wraps
    // to 0, the host becomes empty and the result is nullopt.
    if (!rest.empty() && rest.front() == '[')
        rest = rest.substr(0, rest.find(']') + 1);
    else
        rest = rest.substr(0, rest.find(':'));
    if (rest.empty())
        return std::nullopt;
    return Lower(rest);
}

bool IsHttps(std::string_view address) {
    return EqualsNoCase(Scheme(address), "https");
}

// Gives a null handle when the id has no entry in the context's control map.
HWND Control(const APP_CONTEXT& ctx, int id) {
    const auto it = ctx.mapControls.find(id);
    return it == ctx.mapControls.end() ? HWND{} : it->second;
}

// Gives an empty text when the resource string cannot be loaded.
std::string String(std::uint32_t id) {
    return resources::LoadStringToBuffer(id).value_or("");
}

// Expands environment variables, splits the result into arguments and starts it with no working
// folder given. Each failure writes the same log line.
void StartProgramLink(std::string_view rest) {
    const auto expanded = ExpandEnvironmentStrings(rest, kCommandLineUnits);
    if (!expanded) {
        Log("CreateProcess Failed");
        return;
    }
    Log("Launch app (tk-exec): '%s'", expanded->c_str());
    const auto argv = SplitCommandLine(*expanded);
    if (!argv || argv->empty() || !StartProgram(*argv, {}))
        Log("CreateProcess Failed");
}

// The user agreed to send the machine's data: the next address must be reachable before the
// window is made again to post it.
void NextStep(APP_CONTEXT& ctx, HWND hwnd) {
    // Requires pCurrentItem and its pszNextUrl; HandleElementEvent checks both before calling.
    RSS_ITEM& item = *ctx.pCurrentItem;
    std::string text = *item.pszNextUrl;
    ReplacePlaceholders(&ctx, text);
    const std::string address = text.substr(0, text.find('?'));
    if (!orvanta::DownloadFileEx(std::nullopt, address, ctx.nIgnoreSSLErrors)) {
        MessageBox(hwnd, String(resources::IDS_NOT_CONNECTED), String(resources::IDS_APP_TITLE),
                   MB_OK);
        return;
    }
    // The window goes without leaving the page: its boxes are read now, or a ticked read box
    // would be lost with it.
    if (CollectCheckBox(ctx.htmlPopup.get(), &ctx))
        SetStateFlagsToReg(&ctx);
    // Set after the boxes are collected, so an unticked agreement box (stored as 2) cannot
    // override the user's agreement.
    item.dwSendAgreement = 1;
    DestroyWindow(hwnd);
    // The main window recreates the notice window. bReopenForNext then makes ApplyPageRules hand
    // that window's blank page to GotoNextPage. hWndNotice is cleared because its window no longer
    // exists.
    PostMessage(ctx.hWndMain, WM_TAVRIN_REOPEN_FOR_NEXT, 0, 0);
    ctx.hWndNotice = {};
    ctx.bReopenForNext = true;
}

// The next page: the query part of the next address is posted to its address part.
void GotoNextPage(APP_CONTEXT& ctx, HWND hwnd) {
    // Cleared before every check, so a later blank page does not post the address again, even when
    // the function returns early.
    ctx.bReopenForNext = false;
    if (!ctx.pCurrentItem || !ctx.pCurrentItem->pszNextUrl || !ctx.htmlPopup)
        return;
    std::string text = *ctx.pCurrentItem->pszNextUrl;
    ReplacePlaceholders(&ctx, text);
    CHTMLPopupWindow& popup = *ctx.htmlPopup;
    const auto question = text.find('?');
    if (question == std::string::npos) {
        popup.Navigate(text);
        return;
    }
    const std::string address = text.substr(0, question);
    // The system's code page is UTF-8, the text's own encoding; the terminating zero goes too.
    std::vector<char> data(text.begin() + static_cast<std::ptrdiff_t>(question) + 1, text.end());
    data.push_back('\0');
    Log("Goto next page.");
    Log("Addr: %s", address.c_str());
    Log("PostData: %s", data.data());
    if (popup.Navigate(address, data, kFormHeaders))
        return;
    MessageBox(hwnd, String(resources::IDS_NOT_CONNECTED), String(resources::IDS_APP_TITLE), MB_OK);
    // The blank page has nothing to go on from: the user gets the notice back.
    if (ctx.hWndNotice == hwnd && ctx.htmlPopup && !ctx.szContentPath.empty())
        ctx.htmlPopup->Navigate(ctx.szContentPath);
}

void NotHomePageSteps(APP_CONTEXT& ctx, HWND hwnd) {
    // The error_code overload keeps a failed existence check from throwing; that case counts as
    // not found.
    std::error_code ec;
    if (g_openerPath && std::filesystem::exists(*g_openerPath, ec)) {
        // The shell's "open" of a program: started in the client's folder, shown normally.
        // The shell's small results are the system's error numbers (2, 3, 5, 8).
        if (const auto started =
                StartProgram({g_openerPath->string()}, g_openerPath->parent_path());
            !started)
            Log("ShellExecuteW failed %d", static_cast<int>(started.error()));
    } else {
        Log("Quorrel not found.");
    }
    // Dropping topmost and then raising to the top keeps the window in front without the topmost
    // state that the home page gives it.
    SetWindowPos(hwnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    // Off the home page both Print and Home are enabled; on the home page Home is disabled.
    EnableWindow(Control(ctx, IDC_PRINT), true);
    EnableWindow(Control(ctx, IDC_HOME), true);
}

// Sets a checkbox of the page; false when it is missing or not an input element.
bool SetCheckBox(IHTMLDocument& doc, const char* id, bool checked, const char* missing,
                 bool logFailure) {
    const HTMLElement element = doc.GetElementById(id);
    if (element == 0) {
        Log("%s", missing);
        return false;
    }
    // Only the presence of a checked state is tested here, so a box that is currently unticked
    // still passes.
    if (!doc.GetChecked(element)) {
        Log("failed to get interface InputElement from Element");
        return false;
    }
    Log("changing state to %s", checked ? "checked" : "unchecked");
    // Returns true even when PutChecked fails; logFailure only decides whether that failure is
    // logged.
    if (!doc.PutChecked(element, checked) && logFailure)
        Log("put_checked failed");
    return true;
}

// The script's type and text are set before it is appended, so it is complete when it enters the
// body.
void AppendPageHook(IHTMLDocument& doc) {
    const HTMLElement script = doc.CreateElement("script");
    const HTMLElement body = doc.GetBody();
    if (script == 0 || body == 0) {
        Log("appendChiled failed");
        return;
    }
    doc.SetAttribute(script, "type", "text/javascript");
    doc.SetText(script, "OnDocumentComplete();");
    if (!doc.AppendChild(body, script))
        Log("appendChiled failed");
}

}  // namespace

bool MayStartPrograms(const APP_CONTEXT& ctx, std::string_view pageAddress) {
    const RSS_ITEM* item = ctx.pCurrentItem;
    const std::string link = item && item->pszLink ? *item->pszLink : std::string();
    if (IsHomePage(pageAddress))
        return IsHttps(link);
    if (!IsHttps(pageAddress))
        return false;
    const auto host = HostOf(pageAddress);
    if (!host)
        return false;
    for (const std::string& trusted : {ctx.szRssUrl, link}) {
        // An address with no host gives nullopt, which never equals the page's host.
        if (IsHttps(trusted) && HostOf(trusted) == host)
            return true;
    }
    return false;
}

// Returns whether the click or key press may go on. Events it cannot read return true, as do
// events that are not clicks or key presses and elements that are not links.
bool HandleElementEvent(APP_CONTEXT* pctx, HWND hwnd, HTMLEvent* event) {
    if (event == nullptr || event->srcElement() == 0) {
        Log("get_srcElement failed");
        return true;
    }
    const std::string& type = event->event.type;
    if (type.empty()) {
        Log("get_type failed");
        return true;
    }
    IHTMLDocument* doc = event->document;
    if (doc == nullptr) {
        Log("get_document failed");
        return true;
    }
    const HTMLElement element = event->srcElement();
    const auto tag = doc->GetTagName(element);
    if (!tag) {
        Log("get_tagName failed");
        return true;
    }
    Log("Event: %s", type.c_str());
    Log("Tag: %s", tag->c_str());
    if (!EqualsNoCase(type, "click") && !EqualsNoCase(type, "keypress"))
        return true;
    Log("keycode = %d", event->event.keyCode);

    // A click on an image inside a link is handled as a click on its parent. The copy keeps the
    // event's type and document, and its parent's tag is checked again, so nested images keep
    // climbing.
    if (EqualsNoCase(*tag, "img")) {
        const HTMLElement parent = doc->GetParent(element);
        if (parent == 0)
            return true;
        HTMLEvent onParent = *event;
        onParent.event.element = parent;
        return HandleElementEvent(pctx, hwnd, &onParent);
    }
    if (!EqualsNoCase(*tag, "a"))
        return true;

    bool go = true;
    if (const auto href = doc->GetAttribute(element, "href")) {
        // An href ending in '#', such as "page.html#", is blocked but class tokens are still
        // examined.
        if (!href->empty() && href->back() == '#') {
            Log("href=# Blocked");
            go = false;
        } else if (href->compare(0, sizeof kProgramLink - 1, kProgramLink) == 0) {
            // A page from anywhere must not start programs on the user's machine.
            const auto location = doc->GetLocation();
            if (pctx != nullptr && location && MayStartPrograms(*pctx, *location))
                StartProgramLink(std::string_view(*href).substr(sizeof kProgramLink - 1));
            else
                Log("tk-exec refused: the page is not one of the maker's (%s)",
                    location ? location->c_str() : "");
            // Program links always return false, whether the program started or was refused, and
            // their class is not examined.
            return false;
        }
    }
    // Tokens are separated by spaces only. Trace of "btn tavrinHrefNext": "btn" matches nothing,
    // then "tavrinHrefNext" blocks the link and calls NextStep.
    const std::string classes = doc->GetAttribute(element, "class").value_or("");
    std::size_t at = 0;
    while (at < classes.size()) {
        const auto start = classes.find_first_not_of(' ', at);
        if (start == std::string::npos)
            break;
        // At the last token, find gives npos, which min clamps to the string's size.
        const auto end = std::min(classes.find(' ', start), classes.size());
        const std::string_view token = std::string_view(classes).substr(start, end - start);
        at = end;
        if (token == "tavrinHrefNext") {
            go = false;
            // The window and its document end here; nothing of them is touched afterwards.
            if (pctx != nullptr && pctx->pCurrentItem && pctx->pCurrentItem->pszNextUrl)
                NextStep(*pctx, hwnd);
        } else if (token == "tavrinHrefNonTarget") {
            go = false;
        }
    }
    return go;
}

// The opener path is set on the first call, even when pctx is null.
void ApplyPageRules(APP_CONTEXT* pctx, HWND hwnd, IHTMLDocument* document) {
    if (!g_openerPath)
        g_openerPath = ProgramFolder() / "Quorrel";
    if (pctx == nullptr)
        return;
    APP_CONTEXT& ctx = *pctx;
    if (document == nullptr) {
        // Without a document, the page is handled as not the home page.
        Log("Not Home Page (assumed; because pDoc is NULL)");
        NotHomePageSteps(ctx, hwnd);
        return;
    }
    const std::string address = document->GetLocation().value_or("");
    const std::string protocol(Scheme(address));
    if (address.empty() || protocol.empty())
        return;
    Log("prot = %s, currentAddr = %s", protocol.c_str(), address.c_str());

    // The blank page of a window recreated by NextStep goes on to post the next address.
    if (address == "about:blank" && ctx.bReopenForNext) {
        GotoNextPage(ctx, hwnd);
        return;
    }
    RSS_ITEM* item = ctx.pCurrentItem;
    // The close-address check is skipped for javascript and res pages.
    if (protocol != "javascript" && protocol != "res") {
        if (item != nullptr) {
            for (const std::string& close : item->ppszCloseUrls) {
                // A close address matches anywhere inside the current address. The first match
                // ends the function, so boxes, form filling and the hook are skipped.
                if (address.find(close) == std::string::npos)
                    continue;
                Log("Close Page");
                item->dwClose = 1;
                ctx.bClosePageReached = true;
                SetWindowText(Control(ctx, IDC_CONFIRM), String(resources::IDS_DONE));
                EnableWindow(Control(ctx, IDC_HOME), false);
                EnableWindow(Control(ctx, IDC_PRINT), true);
                EnableWindow(Control(ctx, IDC_DELAY), false);
                SetStateFlagsToReg(&ctx);
                return;
            }
        }
    } else {
        Log("Curret page is ERROR or SCRIPT.");
    }

    if (IsHomePage(address)) {
        Log("Home Page");
        SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        EnableWindow(Control(ctx, IDC_PRINT), true);
        EnableWindow(Control(ctx, IDC_HOME), false);
    } else {
        Log("Not Home Page");
        NotHomePageSteps(ctx, hwnd);
    }
    // Without a current item, no boxes are set, no form is filled and no script is added.
    if (item == nullptr)
        return;

    Log("attempt to change state of '%s'", kReadBox);
    SetCheckBox(*document, kReadBox, item->dwRead != 0, "tavrin_chk_read not found.", true);
    // 0 means the user has not decided yet, so the page's own box state is left alone.
    if (item->dwSendAgreement != 0) {
        Log("attempt to change state of '%s'", kAgreementBox);
        SetCheckBox(*document, kAgreementBox, item->dwSendAgreement == 1,
                    "tavrin_chk_send_info_agreement not found.", false);
    }
    // The form is filled before the hook script is appended.
    DoFillForm(document, &ctx, address);
    AppendPageHook(*document);
}

bool OnBeforePageNavigate(APP_CONTEXT* pctx, std::string_view url, CHTMLPopupWindow* browser) {
    // javascript: navigations are cancelled. With no context, any other navigation is allowed.
    if (Scheme(url) == "javascript")
        return false;
    if (pctx == nullptr)
        return true;
    // The leaving page's boxes are saved first; CollectCheckBox reads them only from the home
    // page.
    if (CollectCheckBox(browser, pctx))
        SetStateFlagsToReg(pctx);
    // Home and Print stay disabled until ApplyPageRules enables them for the new page.
    EnableWindow(Control(*pctx, IDC_HOME), false);
    EnableWindow(Control(*pctx, IDC_PRINT), false);
    return true;
}

bool CollectCheckBox(CHTMLPopupWindow* browser, APP_CONTEXT* pctx) {
    Log("CollectCheckBox entered");
    if (pctx == nullptr || pctx->pCurrentItem == nullptr || browser == nullptr) {
        Log("pctx or pWB2 is NULL");
        return false;
    }
    if (browser->Browser() == nullptr) {
        Log("get_Document failed");
        return false;
    }
    IHTMLDocument* doc = browser->Document();
    if (doc == nullptr) {
        Log("pDoc is NULL");
        return false;
    }
    const auto address = doc->GetLocation();
    if (!address) {
        Log("get_href failed");
        return false;
    }
    // Boxes are read only from the home page; any other page leaves the item unchanged.
    if (!IsHomePage(*address)) {
        Log("URL mismatch");
        return false;
    }
    RSS_ITEM& item = *pctx->pCurrentItem;
    bool checked = false;
    // A ticked read box only ever sets dwRead to 1; an unticked one never clears it.
    if (IsElementChecked(doc, kReadBox, &checked) && checked) {
        Log("tavrin_chk_read is true");
        item.dwRead = 1;
    } else {
        Log("tavrin_chk_read is not true");
    }
    // The agreement is recorded only when the box exists: 1 when ticked, 2 when not.
    if (IsElementChecked(doc, kAgreementBox, &checked))
        item.dwSendAgreement = checked ? 1 : 2;
    return true;
}

// Returns false only when there is no document or no element with that id.
bool IsElementChecked(IHTMLDocument* document, std::string_view id, bool* checked) {
    const HTMLElement element = document != nullptr ? document->GetElementById(id) : 0;
    if (element == 0) {
        Log("IsElementChecked: getElementById failed");
        return false;
    }
    if (const auto state = document->GetChecked(element)) {
        *checked = *state;
        return true;
    }
    *checked = document->GetAttribute(element, "checked").has_value();
    return true;
}

}  // namespace tavrin
