#include "tools/feedcheck/feed_check.h"

#include <algorithm>

#include "client/feed/feed_reader.h"
#include "client/selection/item_selection.h"
#include "client/selection/pattern_match.h"
#include "platform/text.h"

namespace feedcheck {
namespace {

using tavrin::MatchMode;
using tavrin::RSS_ITEM;

// Characters a page address the browser reports never holds: a text with one of them is never
// contained in an address.
bool CanNeverBeInAnAddress(std::string_view text) {
    return text.find_first_of(" \t\r\n\"<>\\^`{}") != std::string_view::npos;
}

// The placeholders the notice window replaces in a next address.
constexpr std::string_view kPlaceholders[] = {
    "case-id",
    "item-id",
    "machine",
    "serial",
    "a-battery-exist",
    "b-battery-exist",
    "a-battery-name",
    "b-battery-name",
    "a-battery-id",
    "b-battery-id",
    "a-battery-capacity",
    "b-battery-capacity",
    "a-battery-lot",
    "b-battery-lot",
    "a-estimated-battery-lot",
    "b-estimated-battery-lot",
    "close-state",
};

class ItemChecker {
  public:
    ItemChecker(const RSS_ITEM& item, std::size_t element, std::vector<Finding>& out)
        : item_(item), element_(element), out_(out) {}

    void Run() {
        if (item_.pszMachine)
            Pattern("tk:machine", *item_.pszMachine, MatchMode::Anchored);
        if (item_.pszSerial)
            Pattern("tk:serial", *item_.pszSerial, MatchMode::Anchored);
        for (std::size_t i = 0; i < item_.pBatteries.size(); ++i) {
            const auto& b = item_.pBatteries[i];
            const std::string entry = "tk:battery " + std::to_string(i + 1);
            Pattern(entry + " tk:name", b.pszName, MatchMode::Search);
            if (b.pszLot)
                Pattern(entry + " tk:lot", *b.pszLot, MatchMode::Whole);
            if (b.ullIdFirst > b.ullIdLast)
                Add(Finding::Kind::Warning, entry + " tk:id range " + std::to_string(b.ullIdFirst) +
                                                "-" + std::to_string(b.ullIdLast) +
                                                " is reversed: no pack's id is ever in it");
        }
        for (const std::string& url : item_.ppszCloseUrls) {
            if (url.empty())
                Add(Finding::Kind::Warning,
                    "an empty tk:close-url is in every address: the first page closes the notice");
            else if (CanNeverBeInAnAddress(url))
                Add(Finding::Kind::Warning, "tk:close-url \"" + url +
                                                "\" holds a character no page address holds: it "
                                                "can never match");
        }
        if (item_.pszNextUrl)
            Placeholders(*item_.pszNextUrl);
        for (const auto& block : item_.pAutoFills) {
            if (block.pszAddress && CanNeverBeInAnAddress(*block.pszAddress))
                Add(Finding::Kind::Warning, "tk:auto-fill tk:address \"" + *block.pszAddress +
                                                "\" holds a character no page address holds: "
                                                "its forms are never filled");
            else if (block.pszAddress && !item_.pszLink)
                Add(Finding::Kind::Warning, "tk:auto-fill tk:address \"" + *block.pszAddress +
                                                "\" on an item without tk:link: no page of the "
                                                "item is ever shown to fill");
        }
    }

  private:
    void Add(Finding::Kind kind, std::string reason) {
        out_.push_back(Finding{kind, element_, 0, item_.dwId, std::move(reason)});
    }

    void Pattern(const std::string& what, const std::string& pattern, MatchMode mode) {
        const tavrin::PatternResult result = tavrin::MatchPattern(pattern, "", mode);
        if (result.compiled)
            return;
        if (platform::Utf16Length(pattern) > tavrin::kMaxPatternChars)
            Add(Finding::Kind::Refused,
                what + " pattern is " + std::to_string(platform::Utf16Length(pattern)) +
                    " characters, over the client's limit of " +
                    std::to_string(tavrin::kMaxPatternChars) + ": it is refused");
        else
            Add(Finding::Kind::Refused, what + " pattern \"" + pattern +
                                            "\" does not compile (error " +
                                            std::to_string(result.error) + "): it is refused");
    }

    void Placeholders(const std::string& url) {
        std::size_t at = 0;
        while ((at = url.find('|', at)) != std::string::npos) {
            const std::size_t end = url.find('|', at + 1);
            if (end == std::string::npos)
                break;
            const std::string_view name(url.data() + at + 1, end - at - 1);
            const bool known = std::find(std::begin(kPlaceholders), std::end(kPlaceholders),
                                         name) != std::end(kPlaceholders);
            const bool looksLikeOne =
                !name.empty() &&
                name.find_first_not_of("abcdefghijklmnopqrstuvwxyz-") == std::string_view::npos;
            if (!known && looksLikeOne) {
                Add(Finding::Kind::Warning, "tk:next-url placeholder |" + std::string(name) +
                                                "| is not one the client replaces: it is sent "
                                                "as written");
                at = end + 1;
            } else {
                at = known ? end + 1 : end;
            }
        }
    }

    const RSS_ITEM& item_;
    std::size_t element_;
    std::vector<Finding>& out_;
};

class Recorder : public tavrin::SelectionObserver {
  public:
    explicit Recorder(MachineVerdict& verdict) : verdict_(verdict) {}
    void ItemStarted(const RSS_ITEM& item) override {
        verdict_.items.push_back(ItemVerdict{item.dwId, false, {}});
    }
    void Condition(const tavrin::ConditionOutcome& o) override {
        verdict_.items.back().conditions.push_back(o);
        verdict_.refused = verdict_.refused || o.refused;
    }
    void ItemDecided(const RSS_ITEM& item) override {
        verdict_.items.back().applies = item.fTarget;
    }

  private:
    MachineVerdict& verdict_;
};

}  // namespace

const char* KindName(Finding::Kind kind) {
    switch (kind) {
        case Finding::Kind::Dropped:
            return "dropped";
        case Finding::Kind::Ignored:
            return "ignored";
        case Finding::Kind::Warning:
            return "warning";
        case Finding::Kind::Refused:
            return "refused";
    }
    return "";
}

FeedFindings CheckFeed(std::string_view source) {
    FeedFindings out;
    std::vector<Finding> fromReader;
    std::vector<bool> dropped;
    const tavrin::FeedDiagnostics listen = [&](const tavrin::FeedDiagnostic& d) {
        using K = tavrin::FeedDiagnostic::Kind;
        if (d.kind == K::Document) {
            out.failure = d.reason;
            return;
        }
        fromReader.push_back(
            Finding{d.kind == K::DroppedItem ? Finding::Kind::Dropped : Finding::Kind::Ignored,
                    d.element, d.line, d.id, d.reason});
        if (d.kind == K::DroppedItem) {
            dropped.resize(std::max(dropped.size(), d.element + 1));
            dropped[d.element] = true;
        }
    };
    out.result = tavrin::GetRSSItems(source, out.items, 0, listen);
    if (out.result < 0) {
        if (!out.failure)
            out.failure = "the feed could not be read";
        return out;
    }
    // Kept records are in document order: the elements not dropped, one by one.
    std::size_t element = 0;
    for (std::size_t i = 0; i < out.items.size(); ++i, ++element) {
        while (element < dropped.size() && dropped[element])
            ++element;
        out.elements.push_back(element);
    }
    std::vector<Finding> own;
    for (std::size_t i = 0; i < out.items.size(); ++i)
        ItemChecker(out.items[i], out.elements[i], own).Run();
    // One list in document order; the reader's lines carry the element's line.
    out.findings = std::move(fromReader);
    for (Finding& f : own) {
        for (const Finding& r : out.findings)
            if (r.element == f.element && r.line != 0)
                f.line = r.line;
        out.findings.push_back(std::move(f));
    }
    std::stable_sort(out.findings.begin(), out.findings.end(),
                     [](const Finding& a, const Finding& b) { return a.element < b.element; });
    return out;
}

MachineVerdict SelectOnMachine(tavrin::RSS_ITEMS& items, const tavrin::PC_INFO& pc, bool explain) {
    MachineVerdict verdict;
    verdict.applies.assign(items.size(), false);
    // Every kept record starts as a target, as after a fresh read.
    for (RSS_ITEM& item : items)
        item.fTarget = true;
    // A machine seen for the first time has no stored notice state.
    const tavrin::CloseStateLookup noState = [](std::uint32_t, std::uint32_t) { return 0u; };
    Recorder recorder(verdict);
    std::int32_t cursor = -1;
    while (tavrin::SelectNextItem(items, cursor, pc, noState, explain ? &recorder : nullptr)) {
        const auto index = static_cast<std::size_t>(cursor);
        verdict.applies[index] = true;
        if (!verdict.firstItem)
            verdict.firstItem = index;
    }
    return verdict;
}

}  // namespace feedcheck
