// The page contract in real WebKit with real input: the next link's request and form post, the
// close page's face, a failing next request, the checkboxes both ways, script addresses and
// program links on trusted and untrusted pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

#include "client/resources/string_table.h"
#include "client/window/html_popup_window.h"
#include "client/window/page_interaction.h"
#include "client/window/page_rules.h"
#include "tests/integration/notice_window/notice_display.h"
#include "tests/support/form_fill_cases.h"
#include "tests/support/http_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/page_rule_cases.h"

namespace orvanta::test {
namespace {
using namespace platform;
using namespace tavrin;

class PageRulesLive : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(display_.ready());
        MainWindowStandIn::posted.clear();
    }

    // Opens the notice window on the home page and waits until the rules have run on it.
    bool Open(const std::string& body) {
        return setup_.Open(CachedPage("content.html", body).string()) && Loaded();
    }
    bool Loaded() {
        return display_.RunUntil([&] {
            return !setup_.ctx.bBusy && setup_.ctx.htmlPopup && setup_.ctx.htmlPopup->Document();
        });
    }
    // The main window's answer to the re-open message: the notice window made again.
    bool Reopen() {
        setup_.notice = CreateWindowEx(WS_EX_APPWINDOW, "TAVRIN_WBHOST", "Notice", WS_POPUP, 0, 0,
                                       1, 1, setup_.ctx.hWndMain, &setup_.ctx);
        if (!setup_.notice)
            return false;
        setup_.ctx.hWndNotice = setup_.notice;
        ShowWindow(setup_.notice, SW_SHOWNORMAL);
        return true;
    }
    Browser* View() { return setup_.ctx.htmlPopup->Browser(); }
    std::string Location() { return View() ? View()->Location() : ""; }
    std::string Eval(const std::string& script) {
        const auto value = display_.Evaluate(View(), script);
        if (value && value->kind == ScriptValue::Kind::Boolean)
            return value->boolean ? "true" : "false";
        return value ? value->text : "";
    }
    void ClickElement(const std::string& id) {
        ASSERT_TRUE(display_.ClickElement(*setup_.ctx.htmlPopup, id)) << id;
    }
    bool Posted(UINT message) {
        const auto& posted = MainWindowStandIn::posted;
        return std::find(posted.begin(), posted.end(), message) != posted.end();
    }
    std::string ControlText(int id) { return GetWindowText(setup_.Control(id)); }
    bool Logged(const LogCapture& log, const std::string& message) {
        const auto messages = log.Messages();
        return std::find(messages.begin(), messages.end(), message) != messages.end();
    }
    // Someone at the screen reads the client's message box and presses Return; seen is set
    // once it showed.
    std::thread AnswerMessageBox(std::atomic<bool>& seen) {
        const std::string caption = resources::LoadStringToBuffer(resources::IDS_APP_TITLE).value();
        return std::thread([this, &seen, caption] {
            for (int i = 0; i < 200 && !seen; ++i) {
                const std::string id =
                    display_.Xdotool("search --onlyvisible --name '^" + caption + "$'");
                if (!id.empty() && std::isdigit(static_cast<unsigned char>(id[0]))) {
                    seen = true;
                    const std::string window = id.substr(0, id.find('\n'));
                    display_.Xdotool("windowfocus " + window + " key --window " + window +
                                     " Return");
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }

    NoticeDisplay display_;
    NoticeSetup setup_;
};

// The live page behind the document interface: reads answer from a snapshot of the page, and
// what the rules changed goes to the page before the next read of a state (attributes, checked
// states, values, selections), so that a case reads what the page made of it.
class LivePage final : public IHTMLDocument {
  public:
    LivePage(NoticeDisplay& display, Browser& browser)
        : display_(display), browser_(browser), page_(display.Snapshot(&browser)) {}

    // The page's structure answers from the snapshot at hand; its state from the page.
    std::optional<std::string> GetLocation() override { return page_->GetLocation(); }
    HTMLElement GetElementById(std::string_view id) override { return page_->GetElementById(id); }
    HTMLElement GetBody() override { return page_->GetBody(); }
    std::optional<std::string> GetTagName(HTMLElement e) override { return page_->GetTagName(e); }
    std::optional<std::string> GetAttribute(HTMLElement e, std::string_view name) override {
        return Read()->GetAttribute(e, name);
    }
    bool SetAttribute(HTMLElement e, std::string_view name, std::string_view value) override {
        return page_->SetAttribute(e, name, value);
    }
    HTMLElement GetParent(HTMLElement e) override { return page_->GetParent(e); }
    std::vector<HTMLElement> GetElementsByTagName(HTMLElement root, std::string_view tag) override {
        return page_->GetElementsByTagName(root, tag);
    }
    std::optional<bool> GetChecked(HTMLElement e) override { return Read()->GetChecked(e); }
    bool PutChecked(HTMLElement e, bool checked) override { return page_->PutChecked(e, checked); }
    std::optional<std::string> GetValue(HTMLElement e) override { return Read()->GetValue(e); }
    bool PutValue(HTMLElement e, std::string_view value) override {
        return page_->PutValue(e, value);
    }
    std::vector<std::string> GetOptions(HTMLElement e) override { return page_->GetOptions(e); }
    std::optional<int> GetSelectedIndex(HTMLElement e) override {
        return Read()->GetSelectedIndex(e);
    }
    bool PutSelectedIndex(HTMLElement e, int index) override {
        return page_->PutSelectedIndex(e, index);
    }
    HTMLElement CreateElement(std::string_view tag) override { return page_->CreateElement(tag); }
    bool SetText(HTMLElement e, std::string_view text) override { return page_->SetText(e, text); }
    bool AppendChild(HTMLElement parent, HTMLElement child) override {
        return page_->AppendChild(parent, child);
    }

  private:
    PageDocument* Read() {
        const std::string changes = page_->TakeChanges();
        if (!changes.empty()) {
            browser_.ApplyChanges(changes);
            page_ = display_.Snapshot(&browser_);
        }
        return page_.get();
    }
    NoticeDisplay& display_;
    Browser& browser_;
    std::unique_ptr<PageDocument> page_;
};

// The rule tables of the in-memory page, on the live page: a page is shown under the case's
// address and its document is the browser's own.
class PageRuleTablesLive : public PageRulesLive {
  protected:
    void SetUp() override {
        PageRulesLive::SetUp();
        setup_.SetPageRules(
            {.ApplyPageRules = [this](APP_CONTEXT*, HWND, IHTMLDocument*) { ++loads_; }});
        ASSERT_TRUE(Open("<p>start</p>"));
    }
    DocumentFactory Live(const std::string& extra = "") {
        return
            [this, extra](std::string html, std::string address) -> std::unique_ptr<IHTMLDocument> {
                const int seen = loads_;
                html = "<!DOCTYPE html><html><head><meta charset='utf-8'></head><body>" + html +
                       extra + "</body></html>";
                if (!View()->LoadContent(html, "text/html", "utf-8", address) ||
                    !display_.RunUntil([&] { return loads_ > seen && !setup_.ctx.bBusy; }))
                    return nullptr;
                return std::make_unique<LivePage>(display_, *View());
            };
    }
    int loads_ = 0;
};

TEST_F(PageRuleTablesLive, ElementEvents) {
    RunElementEventCases(Live());
}

TEST_F(PageRuleTablesLive, LoadedPages) {
    // The page hook notes whether its script element came last in the body.
    RunLoadedPageCases(
        Live("<script>function OnDocumentComplete() { document.body.setAttribute('data-hook', "
             "document.body.lastElementChild.textContent); }</script>"),
        [](IHTMLDocument& document) {
            return document.GetAttribute(document.GetBody(), "data-hook") ==
                   "OnDocumentComplete();";
        });
}

TEST_F(PageRuleTablesLive, FormFilling) {
    RunFormFillCases(Live());
}

TEST_F(PageRulesLive, TheNextLinkRequestsTheAddressThenPostsTheQueryAndShowsTheAnswer) {
    HttpFixture server({.workDir = display_.env().root() / "fixture", .tls = false});
    ASSERT_TRUE(server.ok()) << server.error();
    setup_.ctx.pcInfo.szSerialNo = "SN42";
    setup_.item.pszNextUrl = server.Url("http", "/answer/done?a=1&b=|serial|");
    setup_.item.ppszCloseUrls = {"/answer/done"};
    ASSERT_TRUE(
        Open("<input type=checkbox id=tavrin_chk_read style='width:40px;height:40px'>"
             "<a id=next class='x  tavrinHrefNext' href='#' style='font-size:40px'>"
             "<img id=pic width=80 height=40 src='data:image/gif;base64,"
             "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7'>Send</a>"));
    LogCapture dbg;
    // The read box is ticked, then the user agrees: the box is read before the window goes.
    Eval("document.getElementById('tavrin_chk_read').checked = true");
    // A click on the picture inside the link counts as one on the link.
    ClickElement("pic");
    const bool reopened = display_.RunUntil([&] { return Posted(WM_TAVRIN_REOPEN_FOR_NEXT); });
    if (!reopened)
        for (const auto& m : dbg.Messages())
            std::fprintf(stderr, "LOG %s\n", m.c_str());
    ASSERT_TRUE(reopened);
    EXPECT_TRUE(setup_.ctx.bReopenForNext);
    EXPECT_FALSE(setup_.ctx.hWndNotice);
    EXPECT_EQ(setup_.item.dwSendAgreement, 1u);
    EXPECT_EQ(setup_.item.dwRead, 1u);
    ASSERT_TRUE(Reopen());
    ASSERT_TRUE(display_.RunUntil([&] { return setup_.ctx.bClosePageReached; }));

    const auto requests = server.WaitForRequests(2);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["method"], "GET");
    EXPECT_EQ(requests[0]["path"], "/answer/done");
    EXPECT_EQ(requests[1]["method"], "POST");
    EXPECT_EQ(requests[1]["path"], "/answer/done");
    // "a=1&b=SN42" and the terminating zero, exactly.
    EXPECT_EQ(requests[1]["body"], "613d3126623d534e343200");
    EXPECT_EQ(requests[1]["headers"]["Content-Type"], "application/x-www-form-urlencoded");
    // The answer is shown under the posted address, which is a close page.
    EXPECT_EQ(Location(), server.Url("http", "/answer/done"));
    EXPECT_EQ(Eval("document.getElementById('answer').textContent"), "received 11 bytes");
    EXPECT_EQ(ControlText(IDC_CONFIRM), "Done");
    EXPECT_FALSE(IsWindowEnabled(setup_.Control(IDC_HOME)));
    EXPECT_FALSE(IsWindowEnabled(setup_.Control(IDC_DELAY)));
    EXPECT_TRUE(IsWindowEnabled(setup_.Control(IDC_PRINT)));
    EXPECT_EQ(setup_.item.dwClose, 1u);
    display_.Screenshot("rules_close_page");
}

TEST_F(PageRulesLive, AFailingNextRequestShowsTheMessageAndThePageStays) {
    setup_.item.pszNextUrl = "http://127.0.0.1:1/next?a=1";
    ASSERT_TRUE(Open("<a id=next class=tavrinHrefNext href='#' style='font-size:40px'>next</a>"));
    const std::string home = Location();
    // The box is modal: someone at the screen reads it and presses Return.
    std::atomic<bool> seen = false;
    std::thread user = AnswerMessageBox(seen);
    ClickElement("next");
    display_.RunUntil([&] { return seen.load(); });
    user.join();
    EXPECT_TRUE(seen);
    EXPECT_FALSE(Posted(WM_TAVRIN_REOPEN_FOR_NEXT));
    EXPECT_TRUE(setup_.ctx.hWndNotice);
    // Nothing was loaded. (A link to "#" is a jump within the page that the engine makes without
    // asking, so the address may have gained the "#".)
    EXPECT_EQ(Location().substr(0, home.size()), home);
    EXPECT_EQ(Location().substr(home.size()).find_first_not_of('#'), std::string::npos);
    EXPECT_NE(setup_.item.dwSendAgreement, 1u);
}

TEST_F(PageRulesLive, CheckboxesTravelBetweenThePageAndTheItem) {
    setup_.item.dwRead = 1;
    setup_.item.dwSendAgreement = 1;
    CachedPage("other.html", "<p>other</p>");
    const std::string boxes =
        "<input type=checkbox id=tavrin_chk_read style='width:40px;height:40px'>"
        "<input type=checkbox id=tavrin_chk_send_info_agreement checked "
        "style='width:40px;height:40px'><a id=away href='other.html' "
        "style='font-size:40px'>away</a>"
        "<script>function OnDocumentComplete() { document.title = "
        "document.getElementById('tavrin_chk_read').checked + ' ' + document.body.lastChild."
        "textContent; }</script>";
    ASSERT_TRUE(Open(boxes));
    // The page hook came last and saw the restored state.
    ASSERT_TRUE(display_.RunUntil([&] { return !Eval("document.title").empty(); }));
    EXPECT_EQ(Eval("document.title"), "true OnDocumentComplete();");
    // The user unticks both boxes and leaves the home page: an unticked read box never clears
    // a stored 1, the agreement becomes 2.
    const auto checked = [&](const std::string& id) {
        return Eval("document.getElementById('" + id + "').checked");
    };
    ClickElement("tavrin_chk_read");
    ASSERT_TRUE(display_.RunUntil([&] { return checked("tavrin_chk_read") == "false"; }));
    ClickElement("tavrin_chk_send_info_agreement");
    ASSERT_TRUE(display_.RunUntil([&] {
        return Eval("document.getElementById('tavrin_chk_send_info_agreement').checked") == "false";
    }));
    ClickElement("away");
    ASSERT_TRUE(display_.RunUntil([&] { return Location().ends_with("other.html"); }));
    EXPECT_EQ(setup_.item.dwRead, 1u);
    EXPECT_EQ(setup_.item.dwSendAgreement, 2u);
    // Off the home page Home comes back.
    ASSERT_TRUE(Loaded());
    EXPECT_TRUE(IsWindowEnabled(setup_.Control(IDC_HOME)));

    // Home again: the boxes come back as the user left them (agreement 2 unticks the box the
    // page ticks), and the stored read state ticks the other.
    SendMessage(setup_.notice, WM_COMMAND, IDC_HOME, 0);
    ASSERT_TRUE(display_.RunUntil([&] {
        return !setup_.ctx.bBusy && !IsWindowEnabled(setup_.Control(IDC_HOME)) &&
               Eval("document.title").ends_with("OnDocumentComplete();");
    }));
    EXPECT_EQ(checked("tavrin_chk_send_info_agreement"), "false");
    EXPECT_EQ(checked("tavrin_chk_read"), "true");
}

TEST_F(PageRulesLive, AScriptAddressIsRefusedWithoutTheLoadingLabel) {
    ASSERT_TRUE(Open("<p>home</p>"));
    const std::string url = "javascript:document.title='ran'";
    EXPECT_EQ(
        SendMessage(setup_.notice, WM_TAVRIN_BEFORE_NAVIGATE, reinterpret_cast<WPARAM>(url.c_str()),
                    reinterpret_cast<LPARAM>(setup_.ctx.htmlPopup.get())),
        -1);
    EXPECT_FALSE(setup_.ctx.bBusy);
    EXPECT_FALSE(IsWindowVisible(setup_.Control(IDC_WAIT_LABEL)));
    EXPECT_TRUE(IsWindowVisible(setup_.ctx.htmlPopup->hWndHost));
}

// After the user agreed, the post of the data fails (the server went away meanwhile): the
// message box tells so, and the notice's home page comes back in place of the blank page.
TEST_F(PageRulesLive, AFailedPostShowsTheMessageAndGivesTheNoticeBack) {
    auto server = std::make_unique<HttpFixture>(
        HttpFixture::Options{.workDir = display_.env().root() / "fixture", .tls = false});
    ASSERT_TRUE(server->ok()) << server->error();
    setup_.item.pszNextUrl = server->Url("http", "/answer/next?a=1");
    ASSERT_TRUE(
        Open("<p id=home>home</p>"
             "<a id=next class=tavrinHrefNext href='#' style='font-size:40px'>next</a>"));
    const std::string home = Location();
    LogCapture log;
    ClickElement("next");
    ASSERT_TRUE(display_.RunUntil([&] { return Posted(WM_TAVRIN_REOPEN_FOR_NEXT); }))
        << testing::PrintToString(log.Messages());
    server.reset();
    std::atomic<bool> seen = false;
    std::thread user = AnswerMessageBox(seen);
    ASSERT_TRUE(Reopen());
    display_.RunUntil([&] { return seen.load(); });
    user.join();
    EXPECT_TRUE(seen);
    EXPECT_TRUE(display_.RunUntil([&] {
        return Location() == home && Eval("document.getElementById('home').textContent") == "home";
    })) << Location();
    EXPECT_FALSE(setup_.ctx.bReopenForNext);
}

// A close address that cannot be loaded shows the engine's error page under that address: it is
// an error page, not the close page, and the notice goes on.
TEST_F(PageRulesLive, AFailedLoadOfACloseAddressDoesNotFinishTheNotice) {
    const std::string url =
        "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/thanks/done.html";
    setup_.item.ppszCloseUrls = {"/thanks/done"};
    ASSERT_TRUE(Open("<a id=done href='" + url + "' style='font-size:40px'>done</a>"));
    LogCapture log;
    ClickElement("done");
    ASSERT_TRUE(display_.RunUntil([&] { return Location() == url; }));
    ASSERT_TRUE(Loaded());
    ASSERT_TRUE(display_.RunUntil([&] { return Logged(log, "Curret page is ERROR or SCRIPT."); }));
    display_.RunUntil([] { return false; }, std::chrono::milliseconds(500));
    display_.Screenshot("rules_failed_close_address");
    EXPECT_EQ(setup_.item.dwClose, 0u);
    EXPECT_FALSE(setup_.ctx.bClosePageReached);
    EXPECT_FALSE(Logged(log, "Close Page"));
    EXPECT_EQ(ControlText(IDC_CONFIRM), resources::LoadString(resources::IDS_CONFIRM_LATER));
    EXPECT_TRUE(IsWindowEnabled(setup_.Control(IDC_DELAY)));
    EXPECT_TRUE(IsWindowEnabled(setup_.Control(IDC_HOME)));
}

// The engine runs a link's script address without a navigation decision: the click on it is
// refused before that, so the script never reports to the server; the page's own click
// handler still sees the click.
TEST_F(PageRulesLive, AClickOnAScriptLinkDoesNotRunItsScript) {
    HttpFixture server({.workDir = display_.env().root() / "fixture", .tls = false});
    ASSERT_TRUE(server.ok()) << server.error();
    const std::string report = server.Url("http", "/ran");
    ASSERT_TRUE(Open("<a id=js href=\"javascript:new Image().src='" + report +
                     "';void 0\" style='font-size:40px'>run</a>"
                     "<script>document.addEventListener('click', function () {"
                     "document.title = 'clicked'; });</script>"));
    const std::string home = Location();
    ClickElement("js");
    ASSERT_TRUE(display_.RunUntil([&] { return Eval("document.title") == "clicked"; }));
    display_.RunUntil([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_TRUE(server.Requests().empty()) << server.Requests().front().dump();
    EXPECT_EQ(Location(), home);
    EXPECT_FALSE(setup_.ctx.bBusy);
}

// A page that came from the network may not open the user's files, whether the engine loaded it
// or the client showed it (the next link's answer); the client's own cached home page, a file,
// still loads from there with the Home button.
TEST_F(PageRulesLive, ARemotePageMayNotOpenLocalFilesButHomeStillLoads) {
    const auto www = display_.env().root() / "www";
    std::filesystem::create_directories(www);
    const auto secret = display_.env().root() / "private.html";
    std::ofstream(secret) << "<p id=private>the user's own file</p>";
    // A link, a link for a new window, the page's own script and a redirect (last: what it
    // leads to replaces the page).
    const std::string file = "file://" + secret.string();
    const std::string fileLink =
        "<a id=file href='" + file + "' style='font-size:40px'>open</a><br><a id=window href='" +
        file +
        "' target=_blank style='font-size:40px'>new</a><br><a id=redirect href='/redirect?to=" +
        file + "' style='font-size:40px'>redirect</a><br><button id=script " +
        "onclick=\"location.href='" + file + "'\" style='font-size:40px'>script</button>";
    std::ofstream(www / "remote.html")
        << "<!DOCTYPE html><html><body>" << fileLink << "</body></html>";
    HttpFixture server({.workDir = display_.env().root() / "fixture",
                        .tls = false,
                        .staticDir = www,
                        .lifetimeSeconds = 600});
    ASSERT_TRUE(server.ok()) << server.error();
    const std::string remote = server.Url("http", "/static/remote.html");
    ASSERT_TRUE(Open("<a id=remote href='" + remote + "' style='font-size:40px'>remote</a>"));
    const std::string home = Location();

    for (const bool shownByClient : {false, true}) {
        SCOPED_TRACE(shownByClient ? "shown by the client" : "followed link");
        if (shownByClient) {
            const std::string page = "<!DOCTYPE html><html><body>" + fileLink + "</body></html>";
            ASSERT_TRUE(View()->LoadContent(page, "text/html", "utf-8", remote));
        } else {
            ClickElement("remote");
        }
        ASSERT_TRUE(display_.RunUntil([&] { return Location() == remote; }));
        ASSERT_TRUE(Loaded());
        ASSERT_TRUE(display_.RunUntil([&] { return IsWindowEnabled(setup_.Control(IDC_HOME)); }));
        for (const char* link : {"file", "window", "script", "redirect"}) {
            SCOPED_TRACE(link);
            ClickElement(link);
            display_.RunUntil([] { return false; }, std::chrono::milliseconds(1500));
            EXPECT_EQ(Location(), remote);
            EXPECT_EQ(Eval("document.getElementById('private') ? 'shown' : 'not shown'"),
                      "not shown");
        }

        // Home, pressed as a person would, brings the cached home page back.
        const RECT button = setup_.Rect(IDC_HOME);
        display_.Xdotool("mousemove " + std::to_string((button.left + button.right) / 2) + " " +
                         std::to_string((button.top + button.bottom) / 2) + " click 1");
        ASSERT_TRUE(display_.RunUntil([&] { return Location() == home; }));
        ASSERT_TRUE(Loaded());
    }
    display_.Screenshot("rules_remote_file_link_refused");
}

TEST_F(PageRulesLive, ProgramLinksStartOnlyFromTheMakersPages) {
    const auto marker = display_.env().root() / "started";
    const auto script = display_.env().root() / "mark.sh";
    std::ofstream(script) << "#!/bin/sh\necho \"$1\" > '" << marker.string() << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    display_.env().Set("MARK_SCRIPT", script.string());
    const std::string link =
        "<a id=run href='tk-exec:%MARK_SCRIPT% \"from page\"' style='font-size:40px'>run</a>";

    // The item's page came over http: its cached copy is not trusted.
    setup_.item.pszLink = "http://notices.example.test/item.html";
    ASSERT_TRUE(Open(link));
    const std::string home = Location();
    ClickElement("run");
    display_.RunUntil([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(Location(), home);
    DestroyWindow(setup_.notice);

    setup_.item.pszLink = "https://notices.example.test/item.html";
    ASSERT_TRUE(Reopen());
    ASSERT_TRUE(Loaded());
    ClickElement("run");
    // The shell makes the file before it writes the line: wait for the line itself.
    EXPECT_TRUE(display_.RunUntil([&] { return ReadFile(marker) == "from page\n"; }))
        << "marker: \"" << ReadFile(marker) << "\"";
    EXPECT_EQ(Location(), home);
}

}  // namespace
}  // namespace orvanta::test
