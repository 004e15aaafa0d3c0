/*
 * Turns the parsed feed's item elements into RSS_ITEM records. ReadParsedFeed checks the
 * document's status, reserves one record per element in a local array and hands it over only at
 * the end. ReadItems passes each element to ReadItem, which reads the auto-fill blocks first, then
 * each recognised child through ChildKind and ReadChild, then checks the three required numbers
 * and finally the item's attributes. A Reporter gathers the reasons for one item: they are sent as
 * left-out parts when the item is kept, or replaced by a single drop reason. A dropped record is
 * released and refilled by the next element, so the array ends up holding kept records only.
 */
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

// Child names and their kinds; ChildKind compares ignoring case and takes the first entry that
// matches.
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

// Class keywords, compared exactly by Lookup, so "class 2" gives 0. Every listed value is
// non-zero, which lets 0 mean "not listed" and drop the item.
constexpr std::array<std::pair<std::string_view, std::uint32_t>, 6> kClasses{{
    {"Tavrin", 1},
    {"Class 2", 2},
    {"Class 3", 3},
    {"Class 4", 4},
    {"Class 5", 5},
    {"Class 6", 6},
}};

// An element type that is not listed looks up as 0, which is kElementDiscarded, so ReadField
// leaves that field empty.
constexpr std::array<std::pair<std::string_view, std::uint32_t>, 3> kElementTypes{{
    {"text", kElementText},
    {"select", kElementSelect},
    {"hidden", kElementHidden},
}};

// No entry maps to 0 (kDataImmediate is 1), so a lookup result of 0 always means an unknown data
// type.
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
    // Linear scan that returns the first entry whose name is exactly equal.
    for (const auto& [name, value] : table)
        if (name == keyword)
            return value;
    return 0;
}

// Tells the reader's optional listener what it drops or leaves out; without one it does nothing
// and costs nothing, so the client reads exactly as before.
class Reporter {
  public:
    // A null pointer, or a listener that tests false, makes the reporter inactive. Every report
    // call is then skipped by the callers' active() checks.
    explicit Reporter(const FeedDiagnostics* sink) : sink_(sink && *sink ? sink : nullptr) {}

    bool active() const { return sink_ != nullptr; }
    // Must be called before each item. It fixes the element index and source line used by every
    // later Send and discards reasons left over from the previous item. The line is only looked up
    // when a listener is present.
    void Begin(const xmlNode* item, std::size_t index) {
        element_ = index;
        line_ = sink_ ? xmlGetLineNo(item) : 0;
        pending_.clear();
    }
    // Held until the item is decided: its id is known only then, and a dropped item reports
    // only why it was dropped.
    void Ignored(const RSS_ITEM&, std::string reason) const {
        // Reasons wait in pending_ until Kept or Dropped decides the item. Storing them in a
        // mutable member lets this const method collect them.
        pending_.push_back(std::move(reason));
    }
    void Dropped(std::uint32_t id, std::string reason) const {
        // Reasons already gathered are thrown away, so a dropped item produces exactly one
        // diagnostic.
        pending_.clear();
        Send(FeedDiagnostic::Kind::DroppedItem, id, std::move(reason));
    }
    void Kept(std::uint32_t id) const {
        // Sends each held reason, in the order it was found, tagged with the id that is now known.
        for (std::string& reason : pending_)
            Send(FeedDiagnostic::Kind::IgnoredPart, id, std::move(reason));
        pending_.clear();
    }

  private:
    // A negative line number is sent as 0. The column is always 0 for item diagnostics.
    void Send(FeedDiagnostic::Kind kind, std::uint32_t id, std::string reason) const {
        if (sink_)
            (*sink_)(
                FeedDiagnostic{kind, element_, line_ < 0 ? 0 : line_, 0, id, std::move(reason)});
    }

    const FeedDiagnostics* sink_;
    std::size_t element_ = 0;
    long line_ = 0;
    // Mutable so that the const report methods, which receive the reporter by const reference, can
    // still add to it.
    mutable std::vector<std::string> pending_;
};

// An element's name as written in the feed, for a reason given to an author.
std::string ElementNameText(const xmlNode* element) {
    // Builds the name with its namespace prefix, for example "tk:file", or the bare local name
    // when there is no prefix.
    std::string name;
    if (element->ns != nullptr && element->ns->prefix != nullptr)
        name = std::string(reinterpret_cast<const char*>(element->ns->prefix)) + ":";
    return name + reinterpret_cast<const char*>(element->name);
}

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// Text, comment and other non-element nodes are never matched. An element whose name matches no
// table entry gives nullopt and is skipped by ReadItem.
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
    // Collects only direct children for which IsElement holds, in document order. This uses
    // IsElement rather than the IgnoreCase form used by ChildKind.
    std::vector<const xmlNode*> out;
    for (const xmlNode* c = parent->children; c != nullptr; c = c->next)
        if (IsElement(c, qname))
            out.push_back(c);
    return out;
}

// A field keeps its initial, discarded state unless it has a listed element type, a listed
// data type (or none) and an id or a name.
void ReadField(const xmlNode* node, RSS_FILL_FIELD& field, const RSS_ITEM& r,
               const Reporter& report) {
    // A missing tk:element-type is treated like an unlisted one: both give kElementDiscarded.
    const auto elementType = Attribute(node, "tk:element-type");
    const std::uint32_t element = elementType ? Lookup(kElementTypes, *elementType) : 0;
    if (element == kElementDiscarded) {
        if (report.active())
            report.Ignored(r, "tk:fill-field left empty: tk:element-type " +
                                  (elementType ? Quoted(*elementType) + " is not text, select "
                                                                        "or hidden"
                                               : std::string("is missing")));
        return;
    }
    // Without tk:data-type the field counts as immediate. A data type that is present but not
    // listed discards the field.
    std::uint32_t data = kDataImmediate;
    if (const auto dataType = Attribute(node, "tk:data-type")) {
        data = Lookup(kDataTypes, *dataType);
        if (data == 0) {
            if (report.active())
                report.Ignored(r, "tk:fill-field left empty: tk:data-type " + Quoted(*dataType) +
                                      " is not a known data type");
            return;
        }
    }
    auto id = Attribute(node, "tk:id");
    std::optional<std::string> name;
    // tk:name is read only when tk:id is absent, so a field that has both keeps only its id.
    if (!id) {
        name = Attribute(node, "tk:name");
        if (!name) {
            if (report.active())
                report.Ignored(r, "tk:fill-field left empty: it has neither tk:id nor tk:name");
            return;
        }
    }
    // Nothing is written until every check has passed, so a discarded field keeps all of its
    // default values.
    field.pszId = std::move(id);
    field.pszName = std::move(name);
    field.nDataType = data;
    field.nElementType = element;
    // Only an immediate field carries its own text. The other data types leave pszValue empty.
    if (data == kDataImmediate)
        field.pszValue = Text(node);
}

void ReadAutoFills(const xmlNode* item, RSS_ITEM& record, const Reporter& report) {
    const auto blocks = ChildElements(item, "tk:auto-fill");
    // The block list is sized to the number of elements before reading, so a block without an
    // address keeps its place as an empty entry. The form and field lists follow the same pattern.
    // A failed resize throws std::bad_alloc out of the reader.
    record.pAutoFills.resize(blocks.size());
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        RSS_AUTO_FILL& block = record.pAutoFills[b];
        block.pszAddress = Attribute(blocks[b], "tk:address");
        if (!block.pszAddress) {
            if (report.active())
                report.Ignored(record, "tk:auto-fill left empty: it has no tk:address");
            continue;
        }
        const auto forms = ChildElements(blocks[b], "tk:fill-form");
        block.pForms.resize(forms.size());
        for (std::size_t f = 0; f < forms.size(); ++f) {
            RSS_FILL_FORM& form = block.pForms[f];
            form.pszId = Attribute(forms[f], "tk:id");
            if (!form.pszId) {
                if (report.active())
                    report.Ignored(record, "tk:fill-form left empty: it has no tk:id");
                continue;
            }
            const auto fields = ChildElements(forms[f], "tk:fill-field");
            form.pFields.resize(fields.size());
            for (std::size_t i = 0; i < fields.size(); ++i)
                ReadField(fields[i], form.pFields[i], record, report);
        }
    }
}

// ---- conditions ------------------------------------------------------------------------------

// The texts of a "tk:file" or "tk:driver": exactly two child nodes, "tk:name" and valueName,
// each once, in either order.
std::optional<std::pair<std::string, std::string>> NameAndValue(const xmlNode* element,
                                                                QName valueName) {
    // Counts child nodes of every type, so a text node between the two elements counts like an
    // element. For example, name, text and value nodes make three and are rejected.
    const xmlNode* first = element->children;
    if (first == nullptr || first->next == nullptr || first->next->next != nullptr)
        return std::nullopt;
    std::optional<std::string> name, value;
    // Each of the two nodes must fill a different, still empty slot. Two tk:name children
    // therefore fail on the second one.
    for (const xmlNode* c : {first, static_cast<const xmlNode*>(first->next)}) {
        if (!name && IsElementIgnoreCase(c, "tk:name"))
            name = Text(c);
        else if (!value && IsElementIgnoreCase(c, valueName))
            value = Text(c);
        else
            return std::nullopt;
    }
    // Both values are set here, because any node that filled neither slot has already returned
    // nullopt.
    return std::make_pair(std::move(*name), std::move(*value));
}

// Appends one entry to three parallel lists, or none when one of them cannot grow.
void AppendCondition(HeapArray<std::string>& names, HeapArray<std::string>& values,
                     HeapArray<std::optional<std::string>>& options,
                     std::pair<std::string, std::string>&& entry,
                     std::optional<std::string>&& option) {
    // Remembers the common length n. If a push fails, the lists that did grow are cut back to n,
    // so the three lists stay parallel. For example, if names grows to n+1 and values then throws,
    // names is trimmed back to n. options is pushed last, so when its push fails it has not grown.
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

// valueName is "tk:date" for files and "tk:version" for drivers. A rejected element adds nothing
// to any of the three lists.
void ReadCondition(const xmlNode* element, QName valueName, HeapArray<std::string>& names,
                   HeapArray<std::string>& values, HeapArray<std::optional<std::string>>& options,
                   const RSS_ITEM& r, const Reporter& report) {
    auto entry = NameAndValue(element, valueName);
    if (!entry) {
        if (report.active())
            report.Ignored(r, std::string(ElementNameText(element)) +
                                  " ignored: it must hold exactly two child nodes, tk:name and " +
                                  std::string(valueName.prefix) + ":" +
                                  std::string(valueName.local));
        return;
    }
    // tk:options is optional, and its absence is stored as nullopt in the options list.
    AppendCondition(names, values, options, std::move(*entry), Attribute(element, "tk:options"));
}

void ReadBattery(const xmlNode* element, RSS_ITEM& record, const Reporter& report) {
    auto name = Attribute(element, "tk:name");
    const auto id = Attribute(element, "tk:id");
    const auto capacity = Attribute(element, "tk:capacity");
    auto lot = Attribute(element, "tk:lot");
    const auto source = Attribute(element, "tk:source");
    // tk:name is the only required attribute. The others only add conditions when they convert.
    if (!name) {
        if (report.active())
            report.Ignored(record, "tk:battery ignored: it has no tk:name");
        return;
    }
    auto& batteries = record.pBatteries;
    // Capacity grows in steps of kBatteryBlock (0, 5, 10, …). If growing fails, the battery is
    // skipped without a report. Because room is reserved here first, the emplace_back below does
    // not reallocate.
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
    // The id condition is set only when IdRange accepts the text. Otherwise both bounds stay 0,
    // which means no id condition.
    if (const auto range = id ? IdRange(*id) : std::nullopt) {
        battery.ullIdFirst = range->first;
        battery.ullIdLast = range->second;
    } else if (id && report.active()) {
        report.Ignored(record, "tk:battery tk:id " + Quoted(*id) +
                                   " is not two non-zero numbers joined by \"-\": no id condition");
    }
    if (const auto value = capacity ? StrictInteger(*capacity, 10) : std::nullopt)
        battery.nCapacity = *value;
    else if (capacity && report.active())
        report.Ignored(record, "tk:battery tk:capacity " + Quoted(*capacity) +
                                   " is not a decimal number: no capacity condition");
    // Only a strict decimal value below 3 is stored. Anything else leaves nSource at 0, meaning
    // either source is accepted.
    if (const auto value = source ? StrictInteger(*source, 10) : std::nullopt; value && *value < 3)
        battery.nSource = *value;
    else if (source && report.active())
        report.Ignored(record, "tk:battery tk:source " + Quoted(*source) +
                                   " is not 0, 1 or 2: either source is taken");
}

void ReadSendInfo(const xmlNode* element, RSS_ITEM& record, const Reporter& report) {
    std::optional<std::string> url, next, nonTarget, skip, manual;
    const std::array<std::pair<QName, std::optional<std::string>*>, 5> slots{{
        {"tk:send-url", &url},
        {"tk:agreement-message-next", &next},
        {"tk:agreement-message-non-target", &nonTarget},
        {"tk:skip-agreement-dialog", &skip},
        {"tk:manual-url", &manual},
    }};
    // Unknown children are skipped. For each known name, only the first occurrence is kept
    // (matched ignoring case), and later duplicates are ignored.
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
    // Without tk:send-url none of the five values reach the record, even those that were read.
    if (!url) {
        if (report.active())
            report.Ignored(record, "tk:send-info ignored: it has no tk:send-url");
        return;
    }
    record.pszSendUrl = std::move(url);
    record.pszAgreementMessageNext = std::move(next);
    record.pszAgreementMessageNonTarget = std::move(nonTarget);
    // A missing tk:skip-agreement-dialog leaves the dialog flag at 0.
    record.dwSkipAgreementDialog = skip ? static_cast<std::uint32_t>(LooseDecimal(*skip)) : 0;
    record.pszManualUrl = std::move(manual);
}

void ReadTimeOut(const xmlNode* element, RSS_ITEM& record, const Reporter& report) {
    // Counts nodes of every type, so at most two child nodes of any kind are accepted.
    if (ChildCount(element) >= 3) {
        if (report.active())
            report.Ignored(record, "tk:time-out ignored: it has more than two child nodes");
        return;
    }
    std::optional<std::string> time, preselected;
    for (const xmlNode* c = element->children; c != nullptr; c = c->next) {
        if (!time && IsElementIgnoreCase(c, "tk:time"))
            time = Text(c);
        else if (!preselected && IsElementIgnoreCase(c, "tk:default"))
            preselected = Text(c);
    }
    if (!time) {
        if (report.active())
            report.Ignored(record, "tk:time-out ignored: it has no tk:time");
        return;
    }
    // n separators mean n+1 delays. For example, "5;10;30" has 2 separators and so 3 delays, with
    // valid indexes 0 to 2.
    const auto separators = static_cast<std::uint32_t>(std::count(time->begin(), time->end(), ';'));
    if (separators == 0) {
        if (report.active())
            report.Ignored(record, "tk:time-out ignored: tk:time " + Quoted(*time) +
                                       " lists fewer than two delays separated by \";\"");
        return;
    }
    // Without tk:default, index 1 (the second delay) is preselected. An index at or past the
    // number of delays, for example 3 for "5;10;30", is reset to 1 and reported.
    std::uint32_t index = preselected ? static_cast<std::uint32_t>(LooseDecimal(*preselected)) : 1;
    if (index >= separators + 1) {
        if (report.active())
            report.Ignored(record, "tk:time-out tk:default " + Quoted(*preselected) +
                                       " names no listed delay: the second one is preselected");
        index = 1;
    }
    record.pszTimeOut = std::move(time);
    record.dwTimeOutDefault = index;
}

// "tk:bios" and "tk:ec": a single "tk:version" child with the text and the option letters.
void ReadFirmware(const xmlNode* element, std::optional<std::string>& version,
                  std::optional<std::string>& options, const RSS_ITEM& r, const Reporter& report) {
    // Accepts exactly one child node, of any node type, and it must be tk:version. The options
    // come from that child's own attribute, not from the outer element.
    const xmlNode* child = element->children;
    if (child == nullptr || child->next != nullptr || !IsElementIgnoreCase(child, "tk:version")) {
        if (report.active())
            report.Ignored(r, std::string(ElementNameText(element)) +
                                  " ignored: it must hold exactly one child node, tk:version");
        return;
    }
    version = Text(child);
    options = Attribute(child, "tk:options");
}

// ---- the item --------------------------------------------------------------------------------

struct Required {
    // Notes which required children were seen. The node pointers let MissingNumber tell an absent
    // element from one whose text reads as 0.
    bool date = false;
    const xmlNode* identifier = nullptr;  // the last of each, for the reasons of a drop
    const xmlNode* caseId = nullptr;
};

void ReadChild(const xmlNode* c, Child kind, RSS_ITEM& r, Required& required,
               const Reporter& report) {
    // Single-valued children overwrite each other, so the last occurrence wins. Close URLs, files,
    // drivers and batteries append one entry per element instead.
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
            // LooseDecimal gives the id. A text that reads as 0 leaves dwId at 0, and ReadItem
            // then drops the item.
            r.dwId = static_cast<std::uint32_t>(LooseDecimal(Text(c)));
            required.identifier = c;
            break;
        case Child::kCaseId:
            r.dwCaseId = static_cast<std::uint32_t>(LooseDecimal(Text(c)));
            required.caseId = c;
            break;
        case Child::kCloseUrl:
            try {
                // An out-of-memory error here is absorbed, so one lost close URL does not abandon
                // the whole feed.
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
            // Only the first character is kept. For example, "B2" is stored as 'B', while "b2" or
            // an empty text is reported and ignored.
            if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
                r.wEstimatedBatteryLotRevision = text[0];
            else if (report.active())
                report.Ignored(r, "tk:estimated-battery-lot-revision " + Quoted(text) +
                                      " does not begin with a capital letter A-Z: ignored");
            break;
        }
        case Child::kFile:
            ReadCondition(c, "tk:date", r.ppszFileNames, r.ppszFileDates, r.ppszFileOptions, r,
                          report);
            break;
        case Child::kDriver:
            ReadCondition(c, "tk:version", r.ppszDriverNames, r.ppszDriverVersions,
                          r.ppszDriverOptions, r, report);
            break;
        case Child::kBattery:
            ReadBattery(c, r, report);
            break;
        case Child::kSendInfo:
            ReadSendInfo(c, r, report);
            break;
        case Child::kTimeOut:
            ReadTimeOut(c, r, report);
            break;
        case Child::kBios:
            ReadFirmware(c, r.pszBiosVersion, r.pszBiosOptions, r, report);
            break;
        case Child::kEc:
            ReadFirmware(c, r.pszEcVersion, r.pszEcOptions, r, report);
            break;
    }
}

// The item's attributes; false when the class is missing or not listed.
bool ReadAttributes(const xmlNode* item, RSS_ITEM& r, const Reporter& report) {
    // Runs only after ReadItem has checked the required numbers, so the drop reported here can
    // already carry the real id.
    const auto itemClass = Attribute(item, "tk:class");
    r.dwClass = itemClass ? Lookup(kClasses, *itemClass) : 0;
    if (r.dwClass == 0) {
        if (report.active())
            report.Dropped(r.dwId, itemClass ? "tk:class " + Quoted(*itemClass) +
                                                   " is not Tavrin or Class 2 to Class 6"
                                             : std::string("tk:class is missing"));
        return false;
    }
    r.pszMachine = Attribute(item, "tk:machine");
    r.pszOS = Attribute(item, "tk:os");
    r.pszSerial = Attribute(item, "tk:serial");
    r.pszPrein = Attribute(item, "tk:prein");
    const auto closedId = Attribute(item, "tk:closed-item-id");
    const auto closedState = Attribute(item, "tk:closed-item-state");
    // An id that does not convert reads as 0 and a state as -1: neither is valid.
    const std::int32_t id = closedId ? StrictInteger(*closedId, 10).value_or(0) : 0;
    // Both attributes are needed for the closed-item condition. For example, id "12" with no state
    // reads the state as -1, so no condition is set and the pair is reported.
    const std::int32_t state = closedState ? StrictInteger(*closedState, 10).value_or(-1) : -1;
    if (id > 0 && state >= 0) {
        r.dwClosedItemId = id;
        r.dwClosedItemState = state;
    } else if ((closedId || closedState) && report.active()) {
        report.Ignored(r, "tk:closed-item-id " + (closedId ? Quoted(*closedId) : "(missing)") +
                              " with tk:closed-item-state " +
                              (closedState ? Quoted(*closedState) : "(missing)") +
                              " needs a positive id and a state of 0 or more: no condition");
    }
    if (const auto language = Attribute(item, "tk:language")) {
        // The language is read as hexadecimal and keeps only its low 16 bits. For example, "411"
        // is 1041, while "10411" is also stored as 1041 and reported as not fitting.
        const auto value = StrictInteger(*language, 16);
        r.wLanguage = value ? static_cast<std::uint16_t>(static_cast<std::uint32_t>(*value)) : 0;
        if (report.active() && (!value || static_cast<std::uint32_t>(*value) > 0xFFFF))
            report.Ignored(r, "tk:language " + Quoted(*language) +
                                  (value ? " does not fit a 16-bit language identifier: read as " +
                                               std::to_string(r.wLanguage)
                                         : " is not wholly a hexadecimal number: no language "
                                           "condition"));
    }
    r.pszInstallCheck = Attribute(item, "tk:installcheck");
    // Set for every item that reaches this point. Later selection may clear it.
    r.fTarget = true;
    return true;
}

// Why a required number is missing: the element is absent, or its text reads as 0.
std::string MissingNumber(const char* name, const xmlNode* element) {
    if (element == nullptr)
        return std::string(name) + " is missing";
    return std::string(name) + " " + Quoted(Text(element)) + " does not read as a positive number";
}

// Lists every missing value in one drop reason, joined by "; ". For example: "dc:identifier is
// missing; dc:date is missing".
void ReportMissingRequired(const RSS_ITEM& r, const Required& required, const Reporter& report) {
    std::string reason;
    const auto add = [&reason](const std::string& part) {
        reason += reason.empty() ? part : "; " + part;
    };
    if (r.dwId == 0)
        add(MissingNumber("dc:identifier", required.identifier));
    if (!required.date)
        add("dc:date is missing");
    if (r.dwCaseId == 0)
        add(MissingNumber("tk:case-id", required.caseId));
    report.Dropped(r.dwId, reason);
}

// Fills the record from one item element; false when the item is to be dropped.
bool ReadItem(const xmlNode* item, RSS_ITEM& r, const Reporter& report) {
    r.dwTimeOutDefault = 1;
    // Auto-fills are read before the other children, so their left-out reasons come first in the
    // diagnostics.
    ReadAutoFills(item, r, report);
    Required required;
    for (const xmlNode* c = item->children; c != nullptr; c = c->next)
        if (const auto kind = ChildKind(c))
            ReadChild(c, *kind, r, required, report);
    // The required numbers and the date are checked before the attributes. An item lacking them is
    // dropped without its class ever being examined.
    if (r.dwId == 0 || !required.date || r.dwCaseId == 0) {
        if (report.active())
            ReportMissingRequired(r, required, report);
        return false;
    }
    return ReadAttributes(item, r, report);
}

}  // namespace

// The elements should fit in the room already reserved, as ReadParsedFeed arranges, so
// emplace_back does not move the records while a reference to the last one is held.
void ReadItems(const std::vector<xmlNode*>& elements, RSS_ITEMS& items,
               const FeedDiagnostics* diagnostics) {
    Reporter report(diagnostics);
    // A dropped item's record is released and filled again by the next element.
    bool reuse = false;
    for (std::size_t index = 0; index < elements.size(); ++index) {
        const xmlNode* element = elements[index];
        report.Begin(element, index);
        // A new record is added only after a kept item. After a drop, the released last record is
        // filled again instead.
        if (!reuse)
            items.emplace_back();
        RSS_ITEM& record = items.back();
        reuse = !ReadItem(element, record, report);
        if (!reuse && report.active())
            report.Kept(record.dwId);
        // Releases everything the dropped item gathered, leaving the record as new before the next
        // element fills it.
        if (reuse)
            FreeRSSItems(std::span<RSS_ITEM>(&record, 1));
    }
    // A drop on the last element leaves one released record at the end, and it is removed here.
    if (reuse)
        items.pop_back();
}

std::int32_t ReadParsedFeed(const FeedDocument& doc, FeedDocument::Status status, RSS_ITEMS& items,
                            const FeedDiagnostics* diagnostics) {
    // Sends a document-level diagnostic with the given position, when a listener is present, and
    // always gives -1 to return.
    const auto refuse = [diagnostics](std::string reason, long line = 0, long column = 0) {
        if (diagnostics && *diagnostics)
            (*diagnostics)(FeedDiagnostic{FeedDiagnostic::Kind::Document, 0, line, column, 0,
                                          std::move(reason)});
        return -1;
    };
    // The checks run in this order: parser, parse, root, item list. Each failure logs one line and
    // returns -1 before items is touched.
    if (status == FeedDocument::Status::kNoParser) {
        orvanta::Log("GetRSSItems: CreateInstance failed");
        return refuse("the XML parser could not be set up");
    }
    if (status == FeedDocument::Status::kParseError) {
        orvanta::Log("GetRSSItems: Parse Error %d: %s", doc.error().code,
                     doc.error().reason.c_str());
        return refuse("the document does not parse (error " + std::to_string(doc.error().code) +
                          "): " + doc.error().reason,
                      doc.error().line, doc.error().column);
    }
    if (doc.Root() == nullptr) {
        orvanta::Log("GetRSSItems: get_documentElement failed");
        return refuse("the document has no root element");
    }
    const std::vector<xmlNode*>* elements = doc.Items();
    if (elements == nullptr) {
        orvanta::Log("GetRSSItems: get_childNodes failed");
        return refuse("the document's items could not be listed");
    }
    // Records are built in a local array and moved into items only on success. A std::bad_alloc
    // thrown by ReadItems therefore leaves items as it was and releases the partial array.
    RSS_ITEMS array;
    try {
        array.reserve(elements->size());
    } catch (const std::bad_alloc&) {
        orvanta::Log("GetRSSItems: MyHeapAlloc failed");
        orvanta::LogError();
        return refuse("memory for the items ran out");
    }
    ReadItems(*elements, array, diagnostics);
    items = std::move(array);
    // The count of kept records, which may be smaller than the number of item elements.
    return static_cast<std::int32_t>(items.size());
}

}  // namespace tavrin::feed
