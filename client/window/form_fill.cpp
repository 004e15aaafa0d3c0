// Form filling and placeholders. Texts from the page and the feed are logged through the wide
// entry, as they may carry any character.
#include "client/window/form_fill.h"

#include <cstdio>

#include "common/log.h"
#include "platform/text.h"

namespace tavrin {
namespace {

using orvanta::Log;
using orvanta::LogW;

// Cap used by MachineHead and MachineTail: each part is cut by platform::TruncateUtf16 to at most
// this many characters.
constexpr std::size_t kMachinePartChars = 19;

// The lot code of one two-digit number; the letters I, O, Q and U are left out.
char LotCode(std::uint64_t v) {
    // Thirty-two codes, so values 0 to 31 have a code and anything larger gives '-'. For example,
    // 10 gives 'A', 20 gives 'L', 31 gives 'Z' and 35 gives '-'.
    static constexpr char kCodes[] = "0123456789ABCDEFGHJKLMNPRSTVWXYZ";
    return v < sizeof(kCodes) - 1 ? kCodes[v] : '-';
}

// Where the model's first run of digits ends, if more text follows it.
std::optional<std::size_t> MachineSplit(std::string_view model) {
    // A split is reported only once a digit has been seen and a non-digit follows it. For example,
    // "ABC123XYZ" splits at 6, while "ABC123" and "ABC" give nullopt.
    bool digitSeen = false;
    for (std::size_t i = 0; i < model.size(); ++i) {
        const bool digit = model[i] >= '0' && model[i] <= '9';
        if (digit)
            digitSeen = true;
        else if (digitSeen)
            return i;
    }
    return std::nullopt;
}

char Revision(const APP_CONTEXT* context) {
    // Without a current item the revision is 0, which EstimateBatteryLot treats as no revision
    // letter.
    return context->pCurrentItem ? context->pCurrentItem->wEstimatedBatteryLotRevision : 0;
}

std::string OrDash(const std::string& text) {
    return text.empty() ? "-" : text;
}

// Zero prints as "-". Otherwise format is applied to the value widened to unsigned long long, so
// "%011llu" turns 12345 into "00000012345". Thirty-two bytes hold the widest 64-bit value with
// either format.
std::string NumberOrDash(std::uint64_t value, const char* format) {
    if (value == 0)
        return "-";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, format, static_cast<unsigned long long>(value));
    return buffer;
}

// A lot starting with '!' is only a marker for an estimate. Without a revision this returns "!"
// rather than a three-character estimate, unlike GetFillValue, which estimates even when the
// revision is 0.
std::string EstimatedLotPlaceholder(const BATTERY_INFO& pack, char revision) {
    if (pack.batteryLot.empty())
        return "-";
    if (pack.batteryLot.front() != '!')
        return pack.batteryLot;
    return revision != 0 ? EstimateBatteryLot(revision, pack.batteryId) : "!";
}

// Only the first occurrence is replaced, and text is unchanged when the placeholder is absent. A
// page that repeats a placeholder keeps the later copies.
void ReplaceFirst(std::string& text, std::string_view placeholder, const std::string& value) {
    const std::size_t at = text.find(placeholder);
    if (at != std::string::npos)
        text.replace(at, placeholder.size(), value);
}

// The field names the element when its id (or, without an id, its name) is equal, with case.
bool FieldMatches(IHTMLDocument& document, HTMLElement element, const RSS_FILL_FIELD& field,
                  const char* tag) {
    // A field with an id is matched by id alone, even if it also has a name.
    const bool byId = field.pszId.has_value();
    const auto own = document.GetAttribute(element, byId ? "id" : "name");
    // An element that lacks the attribute never matches.
    if (!own)
        return false;
    LogW(byId ? "%s id=%s" : "%s name=%s", tag, own->c_str());
    return *own == (byId ? *field.pszId : *field.pszName);
}

// A field that has neither id nor name can match no element, so both fill loops skip it.
bool Fillable(const RSS_FILL_FIELD& field) {
    return field.pszId || field.pszName;
}

// Every INPUT under the form is checked against every text or hidden field. If several fields
// match one element, each writes its value in turn and the last one stays. PutValue's result is
// not checked.
void FillInputs(IHTMLDocument& document, APP_CONTEXT* context, HTMLElement form,
                const RSS_FILL_FORM& fill) {
    const std::vector<HTMLElement> inputs = document.GetElementsByTagName(form, "INPUT");
    Log("Searching INPUT elements.");
    for (const HTMLElement input : inputs) {
        for (const RSS_FILL_FIELD& field : fill.pFields) {
            if (!Fillable(field) ||
                (field.nElementType != kElementText && field.nElementType != kElementHidden))
                continue;
            if (!FieldMatches(document, input, field, "INPUT"))
                continue;
            Log("Matched");
            const auto value = GetFillValue(context, field.nDataType, field.pszValue);
            if (value)
                document.PutValue(input, *value);
            else
                Log("GetFillValue failed");
        }
    }
}

// For each matching SELECT, the first option whose value equals the fill value is selected. When
// no option equals it, or the select has no options, the selection is left as it was.
void FillSelects(IHTMLDocument& document, APP_CONTEXT* context, HTMLElement form,
                 const RSS_FILL_FORM& fill) {
    for (const HTMLElement select : document.GetElementsByTagName(form, "SELECT")) {
        for (const RSS_FILL_FIELD& field : fill.pFields) {
            if (!Fillable(field) || field.nElementType != kElementSelect)
                continue;
            if (!FieldMatches(document, select, field, "SELECT"))
                continue;
            Log("Matched");
            const auto value = GetFillValue(context, field.nDataType, field.pszValue);
            if (!value) {
                Log("GetFillValue failed");
                continue;
            }
            const std::vector<std::string> options = document.GetOptions(select);
            if (options.empty())
                continue;
            LogW("Searching select for value %s", value->c_str());
            for (std::size_t index = 0; index < options.size(); ++index) {
                if (options[index] == *value) {
                    Log("Found at index = %d", static_cast<int>(index));
                    document.PutSelectedIndex(select, static_cast<int>(index));
                    break;
                }
            }
        }
    }
}

}  // namespace

// Takes three two-digit slices of the decimal identifier and codes each with LotCode. For example,
// 21203150000 gives 21, 20 and 31, which become "MLZ", followed by the revision letter when one is
// given.
std::string EstimateBatteryLot(char revision, std::uint64_t identifier) {
    std::string lot{LotCode(identifier / 1000000000 % 100), LotCode(identifier / 10000000 % 100),
                    LotCode(identifier / 100000 % 100)};
    if (revision != 0)
        lot += revision;
    return lot;
}

std::string MachineHead(std::string_view model) {
    const auto split = MachineSplit(model);
    // No split gives an empty string rather than the whole model.
    return split ? platform::TruncateUtf16(model.substr(0, *split), kMachinePartChars)
                 : std::string();
}

std::string MachineTail(std::string_view model) {
    const auto split = MachineSplit(model);
    return split ? platform::TruncateUtf16(model.substr(*split), kMachinePartChars) : std::string();
}

std::optional<std::string> GetFillValue(APP_CONTEXT* context, std::uint32_t dataType,
                                        const std::optional<std::string>& immediate) {
    // A null context gives no value for every data type.
    if (!context)
        return std::nullopt;
    const PC_INFO& pc = context->pcInfo;
    // Only the first battery (pack A) feeds form values. The second battery reaches pages only
    // through the placeholders.
    const BATTERY_INFO& packA = pc.Battery[0];
    switch (dataType) {
        case kDataImmediate:
            // The field's own value is passed through unchanged, including nullopt when the field
            // has none.
            return immediate;
        case kDataBatteryName:
            return packA.batteryName;
        case kDataBatteryLot:
            return packA.batteryLot;
        case kDataEstimatedBatteryLot:
            // A lot starting with '!' is replaced by the estimate, even when Revision gives 0 and
            // the estimate has three characters. An empty lot is returned as an empty string, not
            // as nullopt.
            if (!packA.batteryLot.empty() && packA.batteryLot.front() == '!')
                return EstimateBatteryLot(Revision(context), packA.batteryId);
            return packA.batteryLot;
        case kDataMachine:
            return pc.szModel;
        case kDataMachineHead:
            return MachineHead(pc.szModel);
        case kDataMachineTail:
            return MachineTail(pc.szModel);
        case kDataSerial:
            return pc.szSerialNo;
        default:
            return std::nullopt;
    }
}

void ReplacePlaceholders(APP_CONTEXT* context, std::string& text) {
    if (!context)
        return;
    const PC_INFO& pc = context->pcInfo;
    const RSS_ITEM* item = context->pCurrentItem;
    const char revision = Revision(context);
    const auto& packs = pc.Battery;
    // Item placeholders are replaced only when there is a current item; otherwise they stay in the
    // text as written.
    if (item) {
        ReplaceFirst(text, "|case-id|", std::to_string(item->dwCaseId));
        ReplaceFirst(text, "|item-id|", std::to_string(item->dwId));
    }
    ReplaceFirst(text, "|machine|", pc.szModel);
    ReplaceFirst(text, "|serial|", pc.szSerialNo);
    // Presence is coded as "1" for present and "2" for absent.
    ReplaceFirst(text, "|a-battery-exist|", packs[0].bPresent ? "1" : "2");
    ReplaceFirst(text, "|b-battery-exist|", packs[1].bPresent ? "1" : "2");
    ReplaceFirst(text, "|a-battery-name|", OrDash(packs[0].batteryName));
    ReplaceFirst(text, "|b-battery-name|", OrDash(packs[1].batteryName));
    ReplaceFirst(text, "|a-battery-id|", NumberOrDash(packs[0].batteryId, "%011llu"));
    ReplaceFirst(text, "|b-battery-id|", NumberOrDash(packs[1].batteryId, "%011llu"));
    ReplaceFirst(text, "|a-battery-capacity|", NumberOrDash(packs[0].batteryCapacity, "%llu"));
    ReplaceFirst(text, "|b-battery-capacity|", NumberOrDash(packs[1].batteryCapacity, "%llu"));
    ReplaceFirst(text, "|a-battery-lot|", OrDash(packs[0].batteryLot));
    ReplaceFirst(text, "|b-battery-lot|", OrDash(packs[1].batteryLot));
    ReplaceFirst(text, "|a-estimated-battery-lot|", EstimatedLotPlaceholder(packs[0], revision));
    ReplaceFirst(text, "|b-estimated-battery-lot|", EstimatedLotPlaceholder(packs[1], revision));
    if (item)
        ReplaceFirst(text, "|close-state|", std::to_string(item->dwClose));
}

void DoFillForm(IHTMLDocument* document, APP_CONTEXT* context, std::string_view pageAddress) {
    // Everything from the first '#' on is ignored when matching, so "p/q#r" is searched as "p/q".
    // When the address has no '#', npos keeps it whole.
    const std::string_view page = pageAddress.substr(0, pageAddress.find('#'));
    Log("DoFillForm entered.");
    if (!document || !context || !context->pCurrentItem)
        return;
    for (const RSS_AUTO_FILL& block : context->pCurrentItem->pAutoFills) {
        if (!block.pszAddress)
            continue;
        LogW("auto-fill tk:address = %s", block.pszAddress->c_str());
        // A block applies when its address occurs anywhere in the page address, not only when the
        // two are equal.
        if (page.find(*block.pszAddress) == std::string_view::npos) {
            Log("Address not match.");
            continue;
        }
        for (const RSS_FILL_FORM& fill : block.pForms) {
            if (!fill.pszId)
                continue;
            LogW("fill-form tk:id = %s", fill.pszId->c_str());
            const HTMLElement form = document->GetElementById(*fill.pszId);
            if (!form) {
                Log("id not found.");
                continue;
            }
            // An element that can no longer be reached offers nothing to search in.
            if (!document->GetTagName(form)) {
                Log("cast IHTMLElement2 failed");
                continue;
            }
            // Inputs are filled before selects within each form. A field that names both kinds of
            // element is filled on both.
            FillInputs(*document, context, form, fill);
            FillSelects(*document, context, form, fill);
        }
    }
}

}  // namespace tavrin
