#include "client/feed/item_reader.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "client/feed/feed_nodes.h"
#include "client/feed/feed_numbers.h"
#include "client/feed/feed_reader.h"
#include "common/log.h"

namespace tavrin::feed {
namespace {

// Battery conditions are added in blocks of this many records.
constexpr std::size_t kBatteryBlock = 5;

// The item's child elements that are read, in the order they are tried.
enum class Child {
    kTitle,
    kLink,
    kDescription,
    kDate,
    kIdentifier,
    kCaseId,
    kCloseUrl,
    kNextUrl,
    kUpdateModule,
    kLotRevision,
    kFile,
    kDriver,
    kBattery,
    kSendInfo,
    kTimeOut,
    kBios,
    kEc,
};

constexpr std::array<std::pair<QName, Child>, 17> kChildren{{
    {"title", Child::kTitle},
    {"link", Child::kLink},
    {"description", Child::kDescription},
    {"dc:date", Child::kDate},
    {"dc:identifier", Child::kIdentifier},
    {"tk:case-id", Child::kCaseId},
    {"tk:close-url", Child::kCloseUrl},
    {"tk:next-url", Child::kNextUrl},
    {"tk:update-module", Child::kUpdateModule},
    {"tk:estimated-battery-lot-revision", Child::kLotRevision},
    {"tk:file", Child::kFile},
    {"tk:driver", Child::kDriver},
    {"tk:battery", Child::kBattery},
    {"tk:send-info", Child::kSendInfo},
    {"tk:time-out", Child::kTimeOut},
    {"tk:bios", Child::kBios},
    {"tk:ec", Child::kEc},
}};

constexpr std::array<std::pair<std::string_view, std::uint32_t>, 6> kClasses{{
    {"Tavrin", 1},
    {"Class 2", 2},
    {"Class 3", 3},
    {"Class 4", 4},
    {"Class 5", 5},
    {"Class 6", 6},
}};

constexpr std::array<std::pair<std::string_view, std::uint32_t>, 3> kElementTypes{{
    {"text", kElementText},
    {"select", kElementSelect},
    {"hidden", kElementHidden},
}};

constexpr std::array<std::pair<std::string_view, std::uint32_t>, 8> kDataTypes{{
    {"immediate", kDataImmediate},
    {"battery-name", kDataBatteryName},
    {"battery-lot", kDataBatteryLot},
    {"estimated-battery-lot", kDataEstimatedBatteryLot},
    {"machine", kDataMachine},
    {"machine-head", kDataMachineHead},
    {"machine-tail", kDataMachineTail},
    {"serial", kDataSerial},
}};

// The number of a keyword (compared exactly), 0 when it is not listed.
template <std::size_t N>
std::uint32_t Lookup(const std::array<std::pair<std::string_view, std::uint32_t>, N>& table,
                     std::string_view keyword) {
    for (const auto& [name, value] : table)
        if (name == keyword)
            return value;
    return 0;
}

std::optional<Child> ChildKind(const xmlNode* node) {
    if (node->type != XML_ELEMENT_NODE)
        return std::nullopt;
    const ElementName name(node);
    for (const auto& [candidate, kind] : kChildren)
        if (name.IsIgnoreCase(candidate))
            return kind;
    return std::nullopt;
}

// ---- auto-fill -------------------------------------------------------------------------------

std::vector<const xmlNode*> ChildElements(const xmlNode* parent, QName qname) {
    std::vector<const xmlNode*> out;
    for (const xmlNode* c = parent->children; c != nullptr; c = c->next)
        if (IsElement(c, qname))
            out.push_back(c);
    return out;
}

// A field keeps its initial, discarded state unless it has a listed element type, a listed
// data type (or none) and an id or a name.
void ReadField(const xmlNode* node, RSS_FILL_FIELD& field) {
    const auto elementType = Attribute(node, "tk:element-type");
    const std::uint32_t element = elementType ? Lookup(kElementTypes, *elementType) : 0;
    if (element == kElementDiscarded)
        return;
    std::uint32_t data = kDataImmediate;
    if (const auto dataType = Attribute(node, "tk:data-type")) {
        data = Lookup(kDataTypes, *dataType);
        if (data == 0)
            return;
    }
    auto id = Attribute(node, "tk:id");
    std::optional<std::string> name;
    if (!id) {
        name = Attribute(node, "tk:name");
        if (!name)
            return;
    }
    field.pszId = std::move(id);
    field.pszName = std::move(name);
    field.nDataType = data;
    field.nElementType = element;
    if (data == kDataImmediate)
        field.pszValue = Text(node);
}

void ReadAutoFills(const xmlNode* item, RSS_ITEM& record) {
    const auto blocks = ChildElements(item, "tk:auto-fill");
    record.pAutoFills.resize(blocks.size());
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        RSS_AUTO_FILL& block = record.pAutoFills[b];
        block.pszAddress = Attribute(blocks[b], "tk:address");
        if (!block.pszAddress)
            continue;
        const auto forms = ChildElements(blocks[b], "tk:fill-form");
        block.pForms.resize(forms.size());
        for (std::size_t f = 0; f < forms.size(); ++f) {
            RSS_FILL_FORM& form = block.pForms[f];
            form.pszId = Attribute(forms[f], "tk:id");
            if (!form.pszId)
                continue;
            const auto fields = ChildElements(forms[f], "tk:fill-field");
            form.pFields.resize(fields.size());
            for (std::size_t i = 0; i < fields.size(); ++i)
                ReadField(fields[i], form.pFields[i]);
        }
    }
}

// ---- conditions ------------------------------------------------------------------------------

// The texts of a "tk:file" or "tk:driver": exactly two child nodes, "tk:name" and valueName,
// each once, in either order.
std::optional<std::pair<std::string, std::string>> NameAndValue(const xmlNode* element,
                                                                QName valueName) {
    const xmlNode* first = element->children;
    if (first == nullptr || first->next == nullptr || first->next->next != nullptr)
        return std::nullopt;
    std::optional<std::string> name, value;
    for (const xmlNode* c : {first, static_cast<const xmlNode*>(first->next)}) {
        if (!name && IsElementIgnoreCase(c, "tk:name"))
            name = Text(c);
        else if (!value && IsElementIgnoreCase(c, valueName))
            value = Text(c);
        else
            return std::nullopt;
    }
    return std::make_pair(std::move(*name), std::move(*value));
}

// Appends one entry to three parallel lists, or none when one of them cannot grow.
void AppendCondition(HeapArray<std::string>& names, HeapArray<std::string>& values,
                     HeapArray<std::optional<std::string>>& options,
                     std::pair<std::string, std::string>&& entry,
                     std::optional<std::string>&& option) {
    const std::size_t n = names.size();
    try {
        names.push_back(std::move(entry.first));
        values.push_back(std::move(entry.second));
        options.push_back(std::move(option));
    } catch (const std::bad_alloc&) {
        names.resize(std::min(names.size(), n));
        values.resize(std::min(values.size(), n));
    }
}

void ReadCondition(const xmlNode* element, QName valueName, HeapArray<std::string>& names,
                   HeapArray<std::string>& values, HeapArray<std::optional<std::string>>& options) {
    auto entry = NameAndValue(element, valueName);
    if (!entry)
        return;
    AppendCondition(names, values, options, std::move(*entry), Attribute(element, "tk:options"));
}

void ReadBattery(const xmlNode* element, RSS_ITEM& record) {
    auto name = Attribute(element, "tk:name");
    const auto id = Attribute(element, "tk:id");
    const auto capacity = Attribute(element, "tk:capacity");
    auto lot = Attribute(element, "tk:lot");
    const auto source = Attribute(element, "tk:source");
    if (!name)
        return;
    auto& batteries = record.pBatteries;
    if (batteries.size() == batteries.capacity()) {
        try {
            batteries.reserve(batteries.capacity() + kBatteryBlock);
        } catch (const std::bad_alloc&) {
            return;
        }
    }
    RSS_BATTERY& battery = batteries.emplace_back();
    battery.pszName = std::move(*name);
    battery.pszLot = std::move(lot);
    if (const auto range = id ? IdRange(*id) : std::nullopt) {
        battery.ullIdFirst = range->first;
        battery.ullIdLast = range->second;
    }
    if (const auto value = capacity ? StrictInteger(*capacity, 10) : std::nullopt)
        battery.nCapacity = *value;
    if (const auto value = source ? StrictInteger(*source, 10) : std::nullopt; value && *value < 3)
        battery.nSource = *value;
}

void ReadSendInfo(const xmlNode* element, RSS_ITEM& record) {
    std::optional<std::string> url, next, nonTarget, skip, manual;
    const std::array<std::pair<QName, std::optional<std::string>*>, 5> slots{{
        {"tk:send-url", &url},
        {"tk:agreement-message-next", &next},
        {"tk:agreement-message-non-target", &nonTarget},
        {"tk:skip-agreement-dialog", &skip},
        {"tk:manual-url", &manual},
    }};
    for (const xmlNode* c = element->children; c != nullptr; c = c->next) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        const ElementName childName(c);
        for (const auto& [name, slot] : slots) {
            if (childName.IsIgnoreCase(name)) {
                if (!*slot)
                    *slot = Text(c);
                break;
            }
        }
    }
    if (!url)
        return;
    record.pszSendUrl = std::move(url);
    record.pszAgreementMessageNext = std::move(next);
    record.pszAgreementMessageNonTarget = std::move(nonTarget);
    record.dwSkipAgreementDialog = skip ? static_cast<std::uint32_t>(LooseDecimal(*skip)) : 0;
    record.pszManualUrl = std::move(manual);
}

void ReadTimeOut(const xmlNode* element, RSS_ITEM& record) {
    if (ChildCount(element) >= 3)
        return;
    std::optional<std::string> time, preselected;
    for (const xmlNode* c = element->children; c != nullptr; c = c->next) {
        if (!time && IsElementIgnoreCase(c, "tk:time"))
            time = Text(c);
        else if (!preselected && IsElementIgnoreCase(c, "tk:default"))
            preselected = Text(c);
    }
    if (!time)
        return;
    const auto separators = static_cast<std::uint32_t>(std::count(time->begin(), time->end(), ';'));
    if (separators == 0)
        return;
    std::uint32_t index = preselected ? static_cast<std::uint32_t>(LooseDecimal(*preselected)) : 1;
    if (index >= separators + 1)
        index = 1;
    record.pszTimeOut = std::move(time);
    record.dwTimeOutDefault = index;
}

// "tk:bios" and "tk:ec": a single "tk:version" child with the text and the option letters.
void ReadFirmware(const xmlNode* element, std::optional<std::string>& version,
                  std::optional<std::string>& options) {
    const xmlNode* child = element->children;
    if (child == nullptr || child->next != nullptr || !IsElementIgnoreCase(child, "tk:version"))
        return;
    version = Text(child);
    options = Attribute(child, "tk:options");
}

// ---- the item --------------------------------------------------------------------------------

struct Required {
    bool date = false;
};

void ReadChild(const xmlNode* c, Child kind, RSS_ITEM& r, Required& required) {
    switch (kind) {
        case Child::kTitle:
            r.pszTitle = Text(c);
            break;
        case Child::kLink:
            r.pszLink = Text(c);
            break;
        case Child::kDescription:
            r.pszDescription = Text(c);
            break;
        case Child::kDate:
            r.pszDate = Text(c);
            required.date = true;
            break;
        case Child::kIdentifier:
            r.dwId = static_cast<std::uint32_t>(LooseDecimal(Text(c)));
            break;
        case Child::kCaseId:
            r.dwCaseId = static_cast<std::uint32_t>(LooseDecimal(Text(c)));
            break;
        case Child::kCloseUrl:
            try {
                r.ppszCloseUrls.push_back(Text(c));
            } catch (const std::bad_alloc&) {
                // The address is dropped; the list stays as it was.
            }
            break;
        case Child::kNextUrl:
            r.pszNextUrl = Text(c);
            break;
        case Child::kUpdateModule:
            r.pszUpdateModule = Text(c);
            break;
        case Child::kLotRevision: {
            const std::string text = Text(c);
            if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
                r.wEstimatedBatteryLotRevision = text[0];
            break;
        }
        case Child::kFile:
            ReadCondition(c, "tk:date", r.ppszFileNames, r.ppszFileDates, r.ppszFileOptions);
            break;
        case Child::kDriver:
            ReadCondition(c, "tk:version", r.ppszDriverNames, r.ppszDriverVersions,
                          r.ppszDriverOptions);
            break;
        case Child::kBattery:
            ReadBattery(c, r);
            break;
        case Child::kSendInfo:
            ReadSendInfo(c, r);
            break;
        case Child::kTimeOut:
            ReadTimeOut(c, r);
            break;
        case Child::kBios:
            ReadFirmware(c, r.pszBiosVersion, r.pszBiosOptions);
            break;
        case Child::kEc:
            ReadFirmware(c, r.pszEcVersion, r.pszEcOptions);
            break;
    }
}

// The item's attributes; false when the class is missing or not listed.
bool ReadAttributes(const xmlNode* item, RSS_ITEM& r) {
    const auto itemClass = Attribute(item, "tk:class");
    r.dwClass = itemClass ? Lookup(kClasses, *itemClass) : 0;
    if (r.dwClass == 0)
        return false;
    r.pszMachine = Attribute(item, "tk:machine");
    r.pszOS = Attribute(item, "tk:os");
    r.pszSerial = Attribute(item, "tk:serial");
    r.pszPrein = Attribute(item, "tk:prein");
    const auto closedId = Attribute(item, "tk:closed-item-id");
    const auto closedState = Attribute(item, "tk:closed-item-state");
    // An id that does not convert reads as 0 and a state as -1: neither is valid.
    const std::int32_t id = closedId ? StrictInteger(*closedId, 10).value_or(0) : 0;
    const std::int32_t state = closedState ? StrictInteger(*closedState, 10).value_or(-1) : -1;
    if (id > 0 && state >= 0) {
        r.dwClosedItemId = id;
        r.dwClosedItemState = state;
    }
    if (const auto language = Attribute(item, "tk:language")) {
        const auto value = StrictInteger(*language, 16);
        r.wLanguage = value ? static_cast<std::uint16_t>(static_cast<std::uint32_t>(*value)) : 0;
    }
    r.pszInstallCheck = Attribute(item, "tk:installcheck");
    r.fTarget = true;
    return true;
}

// Fills the record from one item element; false when the item is to be dropped.
bool ReadItem(const xmlNode* item, RSS_ITEM& r) {
    r.dwTimeOutDefault = 1;
    ReadAutoFills(item, r);
    Required required;
    for (const xmlNode* c = item->children; c != nullptr; c = c->next)
        if (const auto kind = ChildKind(c))
            ReadChild(c, *kind, r, required);
    if (r.dwId == 0 || !required.date || r.dwCaseId == 0)
        return false;
    return ReadAttributes(item, r);
}

}  // namespace

void ReadItems(const std::vector<xmlNode*>& elements, RSS_ITEMS& items) {
    // A dropped item's record is released and filled again by the next element.
    bool reuse = false;
    for (const xmlNode* element : elements) {
        if (!reuse)
            items.emplace_back();
        RSS_ITEM& record = items.back();
        reuse = !ReadItem(element, record);
        if (reuse)
            FreeRSSItems(std::span<RSS_ITEM>(&record, 1));
    }
    if (reuse)
        items.pop_back();
}

std::int32_t ReadParsedFeed(const FeedDocument& doc, FeedDocument::Status status,
                            RSS_ITEMS& items) {
    if (status == FeedDocument::Status::kNoParser) {
        orvanta::Log("GetRSSItems: CreateInstance failed");
        return -1;
    }
    if (status == FeedDocument::Status::kParseError) {
        orvanta::Log("GetRSSItems: Parse Error %d: %s", doc.error().code,
                     doc.error().reason.c_str());
        return -1;
    }
    if (doc.Root() == nullptr) {
        orvanta::Log("GetRSSItems: get_documentElement failed");
        return -1;
    }
    const std::vector<xmlNode*>* elements = doc.Items();
    if (elements == nullptr) {
        orvanta::Log("GetRSSItems: get_childNodes failed");
        return -1;
    }
    RSS_ITEMS array;
    try {
        array.reserve(elements->size());
    } catch (const std::bad_alloc&) {
        orvanta::Log("GetRSSItems: MyHeapAlloc failed");
        orvanta::LogError();
        return -1;
    }
    ReadItems(*elements, array);
    items = std::move(array);
    return static_cast<std::int32_t>(items.size());
}

}  // namespace tavrin::feed
