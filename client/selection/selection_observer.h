#pragma once
// An optional listener of the selection: for each item examined, each of its conditions in the
// order the selection applies them, the machine's value it was compared with and whether it held.
// The client passes none; the selection then decides and logs exactly as without it.
#include <string>

#include "client/feed/rss_item.h"
#include "client/machine/versions/voxa_version.h"

namespace tavrin {

enum class ConditionKind {
    kMachine,
    kSerial,
    kOs,
    kPrein,
    kLanguage,
    kInstallCheck,
    kBattery,
    kClosedItem,
    kFile,
    kDriver,
    kBios,
    kEc,
};

// The condition's name as the feed writes it ("tk:machine", "tk:battery", ...).
const char* ConditionName(ConditionKind kind);

// A firmware or pre-install version as an author writes it ("V1.20L41", with " M3.0" when set).
std::string VoxaVersionText(const CVoxaVersion& version);

struct ConditionOutcome {
    ConditionKind kind = ConditionKind::kMachine;
    std::string wanted;        // what the item asks for, as written
    std::string machineValue;  // what this machine has
    bool evaluated = true;     // false: not applied, an earlier step already decided the item
    bool held = false;
    bool refused = false;  // a pattern of the condition does not compile or exceeds the limit
    std::string detail;    // how it was decided, where more than held/not held is worth saying
};

class SelectionObserver {
  public:
    virtual ~SelectionObserver() = default;
    virtual void ItemStarted(const RSS_ITEM& item) = 0;
    virtual void Condition(const ConditionOutcome& outcome) = 0;
    // After the conditions; item.fTarget says whether it applies.
    virtual void ItemDecided(const RSS_ITEM& item) = 0;
};

}  // namespace tavrin
