#include "client/window/page_rules.h"

#include "client/window/page_interaction.h"

namespace tavrin {
namespace {

PageRules Defaults() {
    return PageRules{HandleElementEvent, ApplyPageRules, OnBeforePageNavigate, CollectCheckBox};
}

PageRules& Installed() {
    static PageRules rules = Defaults();
    return rules;
}

}  // namespace

void SetPageRules(PageRules rules) {
    const PageRules defaults = Defaults();
    PageRules& installed = Installed();
    installed.HandleElementEvent = rules.HandleElementEvent ? std::move(rules.HandleElementEvent)
                                                            : defaults.HandleElementEvent;
    installed.ApplyPageRules =
        rules.ApplyPageRules ? std::move(rules.ApplyPageRules) : defaults.ApplyPageRules;
    installed.OnBeforePageNavigate = rules.OnBeforePageNavigate
                                         ? std::move(rules.OnBeforePageNavigate)
                                         : defaults.OnBeforePageNavigate;
    installed.CollectCheckBox =
        rules.CollectCheckBox ? std::move(rules.CollectCheckBox) : defaults.CollectCheckBox;
}

const PageRules& GetPageRules() {
    return Installed();
}

}  // namespace tavrin
