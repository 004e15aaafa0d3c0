// The selection's observer: each condition in order with the machine's value and whether it
// held, refused patterns named, later conditions told as not applied; and the same decisions and
// the same log lines as a walk without an observer.
#include <string>
#include <vector>

#include "client/selection/item_selection.h"
#include "tests/support/selection_fixture.h"

namespace {

using selection_test::SelectionFixture;
using tavrin::ConditionKind;
using tavrin::ConditionOutcome;
using tavrin::RSS_ITEM;

struct Recorder : tavrin::SelectionObserver {
    std::vector<std::uint32_t> started;
    std::vector<ConditionOutcome> outcomes;
    std::vector<std::pair<std::uint32_t, bool>> decided;
    void ItemStarted(const RSS_ITEM& item) override { started.push_back(item.dwId); }
    void Condition(const ConditionOutcome& o) override { outcomes.push_back(o); }
    void ItemDecided(const RSS_ITEM& item) override {
        decided.emplace_back(item.dwId, item.fTarget);
    }
};

class SelectionObserverTest : public SelectionFixture {
  protected:
    // Walks the items to the end, with the observer when given; the ids returned.
    std::vector<std::uint32_t> WalkAll(std::vector<RSS_ITEM> items,
                                       tavrin::SelectionObserver* observer) {
        tavrin::RSS_ITEMS array(items.begin(), items.end());
        std::int32_t cursor = -1;
        const auto closed = [](std::uint32_t, std::uint32_t itemId) {
            return itemId == 9 ? 2u : 0u;
        };
        std::vector<std::uint32_t> ids;
        while (const RSS_ITEM* item =
                   tavrin::SelectNextItem(array, cursor, ctx_.pcInfo, closed, observer))
            ids.push_back(item->dwId);
        return ids;
    }

    std::vector<RSS_ITEM> Feed() {
        std::vector<RSS_ITEM> items;
        RSS_ITEM a = Item(1);
        a.pszMachine = "AB-12.*";
        a.pszSerial = "4K0.*";
        a.wLanguage = 0x0407;
        tavrin::RSS_BATTERY entry;
        entry.pszName = "PABAS";
        entry.ullIdFirst = 15000000000ull;
        entry.ullIdLast = 15999999999ull;
        a.pBatteries.push_back(entry);
        a.dwClosedItemId = 9;
        a.dwClosedItemState = 2;
        a.pszBiosVersion = "V2.00L10";
        a.pszEcVersion = "V1.06L00";
        items.push_back(a);
        RSS_ITEM b = Item(2);
        b.pszMachine = "XY.*";
        b.pszSerial = "4K0.*";
        b.pszBiosVersion = "V9.00L00";
        items.push_back(b);
        RSS_ITEM c = Item(3);
        c.pszMachine = std::string(98, 'A');
        items.push_back(c);
        RSS_ITEM d = Item(4);
        d.pszMachine = "AB-12.*";
        items.push_back(d);
        return items;
    }
};

TEST_F(SelectionObserverTest, EachConditionIsToldInOrderWithTheMachinesValue) {
    env_.Set("LANGUAGE", "de_CH");
    Recorder seen;
    EXPECT_EQ(WalkAll(Feed(), &seen), (std::vector<std::uint32_t>{1, 4}));
    EXPECT_EQ(seen.started, (std::vector<std::uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(seen.decided, (std::vector<std::pair<std::uint32_t, bool>>{
                                {1, true}, {2, false}, {3, false}, {4, true}}));

    struct Want {
        ConditionKind kind;
        std::string machine;
        bool evaluated, held, refused;
    };
    const Want want[] = {
        // item 1: every kind holds up to the EC, which is not needed once the BIOS holds
        {ConditionKind::kMachine, "AB-12CDEFGH", true, true, false},
        {ConditionKind::kSerial, "4K012345H", true, true, false},
        {ConditionKind::kLanguage, "0807", true, true, false},
        {ConditionKind::kBattery, "", true, true, false},
        {ConditionKind::kClosedItem, "stored close state 2", true, true, false},
        {ConditionKind::kBios, "V2.00L10", true, false, false},
        {ConditionKind::kEc, "V1.05L0", true, true, false},
        // item 2: the model fails, the rest is not applied
        {ConditionKind::kMachine, "AB-12CDEFGH", true, false, false},
        {ConditionKind::kSerial, "", false, false, false},
        {ConditionKind::kBios, "", false, false, false},
        // item 3: a pattern over the limit is refused
        {ConditionKind::kMachine, "AB-12CDEFGH", true, false, true},
        // item 4
        {ConditionKind::kMachine, "AB-12CDEFGH", true, true, false},
    };
    ASSERT_EQ(seen.outcomes.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(i);
        const ConditionOutcome& o = seen.outcomes[i];
        EXPECT_EQ(o.kind, want[i].kind);
        if (!want[i].machine.empty()) {
            EXPECT_EQ(o.machineValue, want[i].machine);
        }
        EXPECT_EQ(o.evaluated, want[i].evaluated);
        EXPECT_EQ(o.held, want[i].held);
        EXPECT_EQ(o.refused, want[i].refused);
    }
    // The battery outcome names both packs and how each pair came out.
    const ConditionOutcome& battery = seen.outcomes[3];
    EXPECT_NE(battery.machineValue.find("B: name \"PABAS0241\", id 15010100001"),
              std::string::npos);
    EXPECT_EQ(battery.detail, "entry 1, pack A: name not found; entry 1, pack B: matched");
    EXPECT_NE(seen.outcomes[10].detail.find("pattern refused"), std::string::npos);
}

// The log without the heap's lines, whose addresses differ from run to run.
std::vector<std::string> WithoutHeapLines(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines)
        if (line.rfind("Heap", 0) != 0)
            out.push_back(line);
    return out;
}

TEST_F(SelectionObserverTest, AnObserverChangesNeitherDecisionsNorLogLines) {
    env_.Set("LANGUAGE", "fr_FR");
    const auto plainIds = WalkAll(Feed(), nullptr);
    const auto plainLog = WithoutHeapLines(Messages());
    Recorder seen;
    const auto observedIds = WalkAll(Feed(), &seen);
    const auto all = WithoutHeapLines(Messages());
    ASSERT_EQ(all.size(), 2 * plainLog.size());
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(plainLog.size()),
                                       all.end()),
              plainLog);
    EXPECT_EQ(observedIds, plainIds);
}

}  // namespace
