#include "client/window/page_rules.h"

namespace tavrin {
namespace {

PageRules StandIns() {
    PageRules rules;
    rules.HandleElementEvent = [](APP_CONTEXT*, platform::HWND, HTMLEvent*) { return true; };
    rules.ApplyPageRules = [](APP_CONTEXT*, platform::HWND, IHTMLDocument*) {};
    rules.OnBeforePageNavigate = [](APP_CONTEXT*, std::string_view, CHTMLPopupWindow*) {
        return true;
    };
    rules.CollectCheckBox = [](CHTMLPopupWindow*, APP_CONTEXT*) { return false; };
    return rules;
}

PageRules& Installed() {
    static PageRules rules = StandIns();
    return rules;
}

}  // namespace

void SetPageRules(PageRules rules) {
    const PageRules standIns = StandIns();
    PageRules& installed = Installed();
    installed.HandleElementEvent = rules.HandleElementEvent ? std::move(rules.HandleElementEvent)
                                                            : standIns.HandleElementEvent;
    installed.ApplyPageRules =
        rules.ApplyPageRules ? std::move(rules.ApplyPageRules) : standIns.ApplyPageRules;
    installed.OnBeforePageNavigate = rules.OnBeforePageNavigate
                                         ? std::move(rules.OnBeforePageNavigate)
                                         : standIns.OnBeforePageNavigate;
    installed.CollectCheckBox =
        rules.CollectCheckBox ? std::move(rules.CollectCheckBox) : standIns.CollectCheckBox;
}

const PageRules& GetPageRules() {
    return Installed();
}

}  // namespace tavrin
