#pragma once
// One notice item of the feed and its sub-records, as the feed reader fills them in. Texts are
// UTF-8; an absent value is nullopt, so an empty text stays distinguishable from a missing one.
// Every list's count is its size (the n... members give it as the signed count users expect).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/feed/heap.h"

namespace tavrin {

// Arrays whose allocations and releases the diagnostic log follows ("HeapAlloc", "HeapFree").
template <class T>
using HeapArray = std::vector<T, HeapAllocator<T>>;

// One "tk:battery" condition.
struct RSS_BATTERY {
    std::string pszName;                // pattern searched in the battery's name
    std::optional<std::string> pszLot;  // pattern for the whole lot text
    std::uint64_t ullIdFirst = 0;       // both 0: no id condition
    std::uint64_t ullIdLast = 0;
    std::int32_t nCapacity = 0;  // 0: no capacity condition
    std::int32_t nSource = 0;    // 1 read from the hardware, 2 from the cache, else either
};

// "tk:element-type" values.
inline constexpr std::uint32_t kElementDiscarded = 0;
inline constexpr std::uint32_t kElementText = 1;
inline constexpr std::uint32_t kElementSelect = 2;
inline constexpr std::uint32_t kElementHidden = 3;

// "tk:data-type" values.
inline constexpr std::uint32_t kDataImmediate = 1;
inline constexpr std::uint32_t kDataBatteryName = 2;
inline constexpr std::uint32_t kDataBatteryLot = 3;
inline constexpr std::uint32_t kDataEstimatedBatteryLot = 4;
inline constexpr std::uint32_t kDataMachine = 5;
inline constexpr std::uint32_t kDataMachineHead = 6;
inline constexpr std::uint32_t kDataMachineTail = 7;
inline constexpr std::uint32_t kDataSerial = 8;

// One field of a form to fill; a discarded field keeps its place with element type 0 and no
// texts.
struct RSS_FILL_FIELD {
    std::optional<std::string> pszId;
    std::optional<std::string> pszName;  // only when there is no id
    std::uint32_t nDataType = kDataImmediate;
    std::uint32_t nElementType = kElementDiscarded;
    std::optional<std::string> pszValue;  // the text of an immediate field
};

// One form of the notice page; without an id it stays empty.
struct RSS_FILL_FORM {
    std::optional<std::string> pszId;
    std::vector<RSS_FILL_FIELD> pFields;

    std::int32_t nFields() const { return static_cast<std::int32_t>(pFields.size()); }
};

// One "tk:auto-fill" block; without an address it stays empty.
struct RSS_AUTO_FILL {
    std::optional<std::string> pszAddress;  // text the page address must contain
    std::vector<RSS_FILL_FORM> pForms;

    std::int32_t nForms() const { return static_cast<std::int32_t>(pForms.size()); }
};

struct RSS_ITEM {
    std::uint32_t dwClass = 0;  // 1-6 in a kept item
    std::optional<std::string> pszMachine;
    std::optional<std::string> pszSerial;
    std::optional<std::string> pszPrein;
    std::optional<std::string> pszInstallCheck;
    std::optional<std::string> pszOS;
    std::uint16_t wLanguage = 0;  // 0: no language condition
    std::uint32_t dwId = 0;       // non-zero in a kept item
    std::optional<std::string> pszTitle;
    std::optional<std::string> pszLink;
    std::optional<std::string> pszDescription;
    std::string pszDate;  // present in every kept item

    // "tk:file" conditions: three parallel lists, options optional.
    HeapArray<std::string> ppszFileNames;
    HeapArray<std::string> ppszFileDates;
    HeapArray<std::optional<std::string>> ppszFileOptions;
    std::optional<std::string> pszBiosVersion;
    std::optional<std::string> pszBiosOptions;
    std::optional<std::string> pszEcVersion;
    std::optional<std::string> pszEcOptions;
    // "tk:driver" conditions: three parallel lists, options optional.
    HeapArray<std::string> ppszDriverNames;
    HeapArray<std::string> ppszDriverVersions;
    HeapArray<std::optional<std::string>> ppszDriverOptions;
    std::vector<RSS_BATTERY> pBatteries;
    std::vector<std::string> ppszCloseUrls;  // in document order

    std::uint32_t dwCaseId = 0;       // non-zero in a kept item
    std::int32_t dwClosedItemId = 0;  // 0: no condition on another item
    std::int32_t dwClosedItemState = 0;
    std::optional<std::string> pszSendUrl;
    std::optional<std::string> pszNextUrl;
    std::optional<std::string> pszAgreementMessageNext;
    std::optional<std::string> pszAgreementMessageNonTarget;
    std::vector<RSS_AUTO_FILL> pAutoFills;
    std::optional<std::string> pszUpdateModule;
    std::uint32_t dwSkipAgreementDialog = 0;
    char wEstimatedBatteryLotRevision = 0;  // 'A'-'Z', 0: none
    std::optional<std::string> pszTimeOut;  // delays in minutes separated by ";"
    std::uint32_t dwTimeOutDefault = 1;     // index of the preselected delay
    std::optional<std::string> pszManualUrl;
    bool fTarget = false;  // set for every kept item; selection narrows it

    // Stored state, filled in by the notice state store.
    std::uint32_t dwRead = 0;
    std::uint32_t dwClose = 0;
    std::uint32_t dwSendAgreement = 0;
    std::optional<std::string> pszPreviousInfo;

    std::int32_t nFiles() const { return static_cast<std::int32_t>(ppszFileNames.size()); }
    std::int32_t nDrivers() const { return static_cast<std::int32_t>(ppszDriverNames.size()); }
    std::int32_t nBatteries() const { return static_cast<std::int32_t>(pBatteries.size()); }
    std::int32_t nCloseUrls() const { return static_cast<std::int32_t>(ppszCloseUrls.size()); }
    std::int32_t nAutoFills() const { return static_cast<std::int32_t>(pAutoFills.size()); }
};

// The item array: one block with room for every "item" element of the document, holding the
// kept records in document order.
using RSS_ITEMS = HeapArray<RSS_ITEM>;

}  // namespace tavrin
