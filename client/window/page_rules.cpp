/*
 * Fills each empty member of a PageRules with the matching page contract function, so a caller
 * that supplies only some rules, such as a test, keeps the contract's rules for the rest.
 */
#include "client/window/page_rules.h"

#include <utility>

#include "client/window/page_interaction.h"

namespace tavrin {

PageRules CompletePageRules(PageRules rules) {
    if (!rules.HandleElementEvent)
        rules.HandleElementEvent = HandleElementEvent;
    if (!rules.ApplyPageRules)
        rules.ApplyPageRules = ApplyPageRules;
    if (!rules.OnBeforePageNavigate)
        rules.OnBeforePageNavigate = OnBeforePageNavigate;
    if (!rules.CollectCheckBox)
        rules.CollectCheckBox = CollectCheckBox;
    return rules;
}

}  // namespace tavrin
