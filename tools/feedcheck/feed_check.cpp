/*
 * Checks a feed for the feedcheck tool. CheckFeed reads the feed through the client's reader and
 * keeps the reader's dropped and ignored diagnostics. It then runs ItemChecker on each kept item
 * for patterns that are refused, close addresses that can never match, next-address placeholders
 * the client leaves alone, and auto-fill blocks that never fill. For a local file it parses the
 * feed again to find unknown tk: names and the line of each item element. All findings are merged
 * and stably sorted by item element. SelectOnMachine runs the client's selection over the kept
 * items for one machine, and Recorder captures each condition when an explanation is asked for.
 */
#include "tools/feedcheck/feed_check.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "client/feed/feed_document.h"
#include "client/feed/feed_nodes.h"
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
    // The set is space, tab, CR, LF, double quote, angle brackets, backslash, caret, backtick and
    // braces; for example "thanks page.html" holds a space and so is reported.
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

// The names of the "tk:" prefix the reader looks for: elements (compared without regard to
// case, as the reader does) and attributes (compared exactly).
constexpr std::string_view kTkElements[] = {
    "agreement-message-next",
    "agreement-message-non-target",
    "auto-fill",
    "battery",
    "bios",
    "case-id",
    "close-url",
    "date",
    "default",
    "driver",
    "ec",
    "estimated-battery-lot-revision",
    "file",
    "fill-field",
    "fill-form",
    "manual-url",
    "name",
    "next-url",
    "send-info",
    "send-url",
    "skip-agreement-dialog",
    "time",
    "time-out",
    "update-module",
    "version",
};
// Attributes are looked up exactly as written, so tk:Serial is not tk:serial.
constexpr std::string_view kTkAttributes[] = {
    "address",   "capacity",     "class",  "closed-item-id", "closed-item-state",
    "data-type", "element-type", "id",     "installcheck",   "language",
    "lot",       "machine",      "name",   "options",        "os",
    "prein",     "serial",       "source",
};

// A linear search with exact comparison; element names must be lowercased by the caller before
// lookup.
template <std::size_t N>
bool Known(const std::string_view (&names)[N], std::string_view name) {
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// libxml2 stores names as unsigned xmlChar, so the bytes are reinterpreted as char for
// string_view.
std::string_view NodeName(const xmlNode* node) {
    return reinterpret_cast<const char*>(node->name);
}

// Only the prefix "tk" is tested, not the namespace URI, so the same URI bound to another prefix
// is not checked.
bool HasTkPrefix(const xmlNs* ns) {
    return ns != nullptr && ns->prefix != nullptr &&
           std::string_view(reinterpret_cast<const char*>(ns->prefix)) == "tk";
}

// Warns of every "tk:" element and attribute below an item that the reader does not know.
void UnknownTkNames(const xmlNode* node, std::size_t element, std::vector<Finding>& out) {
    // Warnings carry the XML line of the node and id 0; CheckFeed fills the id later for kept
    // items.
    const auto add = [&](const xmlNode* at, std::string reason) {
        out.push_back(
            Finding{Finding::Kind::Warning, element, xmlGetLineNo(at), 0, std::move(reason)});
    };
    // The element name is lowercased before lookup, so <tk:Next-URL> counts as next-url, while the
    // message keeps the name as written.
    if (HasTkPrefix(node->ns)) {
        const std::string local(NodeName(node));
        std::string lower = local;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (!Known(kTkElements, lower)) {
            std::string reason = "unknown element <tk:" + local + ">: the client ignores it";
            // A known attribute name used as an element, such as <tk:serial>, gets an extra hint
            // in its message.
            if (Known(kTkAttributes, local))
                reason += " (tk:" + local +
                          " is an attribute of its element; as an element it "
                          "sets no condition)";
            add(node, std::move(reason));
        }
    }
    for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
        if (!HasTkPrefix(a->ns))
            continue;
        const std::string local(reinterpret_cast<const char*>(a->name));
        if (Known(kTkAttributes, local))
            continue;
        // The message names the element with its own prefix, if it has one.
        std::string reason =
            "unknown attribute tk:" + local + " on <" +
            (node->ns && node->ns->prefix
                 ? std::string(reinterpret_cast<const char*>(node->ns->prefix)) + ":"
                 : std::string()) +
            std::string(NodeName(node)) + ">: the client ignores it";
        add(node, std::move(reason));
    }
    // Only element children are visited, and every warning keeps the item's index, not the
    // child's.
    for (const xmlNode* c = node->children; c != nullptr; c = c->next)
        if (c->type == XML_ELEMENT_NODE)
            UnknownTkNames(c, element, out);
}

// What a second parse of a local feed shows: each item element's line, and what the reader
// passes over without a word.
struct LocalWalk {
    std::vector<long> itemLines;
    std::vector<Finding> unknown;
};

LocalWalk WalkLocalFeed(std::string_view source) {
    LocalWalk out;
    std::error_code ec;
    const std::filesystem::path path{std::string(source)};
    // A source that is not a regular local file, such as a web address, or any filesystem error
    // held in ec, gives an empty walk.
    if (source.empty() || !std::filesystem::is_regular_file(path, ec))
        return out;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    tavrin::feed::FeedDocument doc;
    if (doc.Parse(bytes) != tavrin::feed::FeedDocument::Status::kParsed || doc.Items() == nullptr)
        return out;
    const auto& items = *doc.Items();
    // i counts item elements in the order doc.Items() gives them; CheckFeed matches it against the
    // reader's element numbers.
    for (std::size_t i = 0; i < items.size(); ++i) {
        out.itemLines.push_back(xmlGetLineNo(items[i]));
        UnknownTkNames(items[i], i, out.unknown);
    }
    return out;
}

// Holds references to the item and the shared findings list, so it must not outlive either;
// CheckFeed uses each one as a temporary.
class ItemChecker {
  public:
    ItemChecker(const RSS_ITEM& item, std::size_t element, std::vector<Finding>& out)
        : item_(item), element_(element), out_(out) {}

    void Run() {
        // Each pattern is tried in the mode its field uses: machine and serial anchored, battery
        // name as a search, lot as a whole match.
        if (item_.pszMachine)
            Pattern("attribute tk:machine of <item>", *item_.pszMachine, MatchMode::Anchored);
        if (item_.pszSerial)
            Pattern("attribute tk:serial of <item>", *item_.pszSerial, MatchMode::Anchored);
        for (std::size_t i = 0; i < item_.pBatteries.size(); ++i) {
            const auto& b = item_.pBatteries[i];
            const std::string entry = "tk:battery " + std::to_string(i + 1);
            Pattern("attribute tk:name of <tk:battery> " + std::to_string(i + 1), b.pszName,
                    MatchMode::Search);
            if (b.pszLot)
                Pattern("attribute tk:lot of <tk:battery> " + std::to_string(i + 1), *b.pszLot,
                        MatchMode::Whole);
            // A range whose first id is above its last, such as 50-10, contains no id.
            if (b.ullIdFirst > b.ullIdLast)
                Add(Finding::Kind::Warning, entry + " tk:id range " + std::to_string(b.ullIdFirst) +
                                                "-" + std::to_string(b.ullIdLast) +
                                                " is reversed: no pack's id is ever in it");
        }
        for (const std::string& url : item_.ppszCloseUrls) {
            // An empty string is contained in any address, hence the warning that the first page
            // closes.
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
            // Through else-if, an address with a bad character gets only that warning, even when
            // the item also has no link.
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
        // Compiling is tested by matching against empty text; only the compiled flag is used.
        const tavrin::PatternResult result = tavrin::MatchPattern(pattern, "", mode);
        if (result.compiled)
            return;
        // Length is counted in UTF-16 units. A pattern over the limit is reported by length, any
        // other failure by its engine error.
        if (platform::Utf16Length(pattern) > tavrin::kMaxPatternChars)
            Add(Finding::Kind::Refused,
                what + ": pattern is " + std::to_string(platform::Utf16Length(pattern)) +
                    " characters, over the client's limit of " +
                    std::to_string(tavrin::kMaxPatternChars) + ": it is refused");
        else
            Add(Finding::Kind::Refused, what + ": pattern \"" + pattern + "\" does not compile: " +
                                            PatternErrorText(result.error) + ": it is refused");
    }

    // Scans pairs of '|'. In "p|x y|machine|", "x y" does not look like a placeholder, so at stays
    // on its closing '|', which then opens "|machine|". A known name, or an unknown lowercase one
    // such as "|foo|" (warned), skips past its closing bar. "||" gives an empty name, which is
    // neither.
    void Placeholders(const std::string& url) {
        std::size_t at = 0;
        while ((at = url.find('|', at)) != std::string::npos) {
            const std::size_t end = url.find('|', at + 1);
            // A '|' with no partner ends the scan.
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

// ItemStarted adds an entry, and Condition and ItemDecided write to the last one, so they rely on
// ItemStarted coming first for each item.
class Recorder : public tavrin::SelectionObserver {
  public:
    explicit Recorder(MachineVerdict& verdict) : verdict_(verdict) {}
    void ItemStarted(const RSS_ITEM& item) override {
        verdict_.items.push_back(ItemVerdict{item.dwId, false, {}});
    }
    void Condition(const tavrin::ConditionOutcome& o) override {
        verdict_.items.back().conditions.push_back(o);
        // Once any condition is refused, refused stays true for the whole verdict.
        verdict_.refused = verdict_.refused || o.refused;
    }
    void ItemDecided(const RSS_ITEM& item) override {
        verdict_.items.back().applies = item.fTarget;
    }

  private:
    MachineVerdict& verdict_;
};

}  // namespace

// Maps std::regex error codes to text; codes outside the known set are shown by number.
std::string PatternErrorText(int code) {
    namespace rc = std::regex_constants;
    switch (static_cast<rc::error_type>(code)) {
        case rc::error_collate:
            return "a collating element in [[. .]] that is not known";
        case rc::error_ctype:
            return "an invalid character class name in [[: :]]";
        case rc::error_escape:
            return "an invalid escape, or a trailing backslash";
        case rc::error_backref:
            return "a back reference to a group that does not exist";
        case rc::error_brack:
            return "a [ without its closing ]";
        case rc::error_paren:
            return "a ( without its closing ), or a ) without its (";
        case rc::error_brace:
            return "a { without its closing }";
        case rc::error_badbrace:
            return "an invalid count inside { }";
        case rc::error_range:
            return "an invalid character range such as z-a";
        case rc::error_space:
            return "not enough memory to compile it";
        case rc::error_badrepeat:
            return "a repeat (*, +, ? or { }) with nothing before it to repeat";
        case rc::error_complexity:
            return "matching it is too complex";
        case rc::error_stack:
            return "matching it needs too much memory";
        default:
            return "the pattern engine's error " + std::to_string(code);
    }
}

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
    // Reached only for a value outside the enumerators.
    return "";
}

FeedFindings CheckFeed(std::string_view source) {
    FeedFindings out;
    std::vector<Finding> fromReader;
    std::vector<bool> dropped;
    // A Document diagnostic fills the failure fields and adds no finding. A DroppedItem becomes
    // Dropped and any other kind Ignored; dropped elements are marked in a vector that grows as
    // needed.
    const tavrin::FeedDiagnostics listen = [&](const tavrin::FeedDiagnostic& d) {
        using K = tavrin::FeedDiagnostic::Kind;
        if (d.kind == K::Document) {
            out.failure = d.reason;
            out.failureLine = d.line;
            out.failureColumn = d.column;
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
    // A negative result means the read failed; a default message is used when the listener gave
    // none.
    if (out.result < 0) {
        if (!out.failure)
            out.failure = "the feed could not be read";
        return out;
    }
    // Kept records are in document order: the elements not dropped, one by one.
    std::size_t element = 0;
    // Maps each kept item to its element index by skipping dropped elements. With dropped =
    // {false, true, false} and two items, item 0 is element 0 and item 1 is element 2. This needs
    // the kept items in document order.
    for (std::size_t i = 0; i < out.items.size(); ++i, ++element) {
        while (element < dropped.size() && dropped[element])
            ++element;
        out.elements.push_back(element);
    }
    std::vector<Finding> own;
    for (std::size_t i = 0; i < out.items.size(); ++i)
        ItemChecker(out.items[i], out.elements[i], own).Run();
    // One list in document order; the checker's own lines carry the element's line as the reader
    // gave it.
    LocalWalk walk = WalkLocalFeed(source);
    // Takes the line of the last reader finding on the same element with a nonzero line, else the
    // element's line from the walk.
    for (Finding& f : own) {
        for (const Finding& r : fromReader)
            if (r.element == f.element && r.line != 0)
                f.line = r.line;
        if (f.line == 0 && f.element < walk.itemLines.size())
            f.line = walk.itemLines[f.element];
    }
    // Unknown names on dropped elements keep id 0, since no kept item matches them.
    for (Finding& f : walk.unknown) {
        // The kept item's id, where the element is a kept item.
        const auto kept = std::find(out.elements.begin(), out.elements.end(), f.element);
        if (kept != out.elements.end())
            f.id = out.items[static_cast<std::size_t>(kept - out.elements.begin())].dwId;
        own.push_back(std::move(f));
    }
    out.findings = std::move(fromReader);
    out.findings.insert(out.findings.end(), own.begin(), own.end());
    // The sort is stable, so for each element the reader's findings stay ahead of the checker's,
    // each group in its own order.
    std::stable_sort(out.findings.begin(), out.findings.end(),
                     [](const Finding& a, const Finding& b) { return a.element < b.element; });
    return out;
}

// Mutates the caller's items by setting each fTarget to true, and gives every element a verdict
// slot starting false.
MachineVerdict SelectOnMachine(tavrin::RSS_ITEMS& items, const tavrin::PC_INFO& pc, bool explain) {
    MachineVerdict verdict;
    verdict.applies.assign(items.size(), false);
    // Every kept record starts as a target, as after a fresh read.
    for (RSS_ITEM& item : items)
        item.fTarget = true;
    // A machine seen for the first time has no stored notice state.
    const tavrin::CloseStateLookup noState = [](std::uint32_t, std::uint32_t) { return 0u; };
    Recorder recorder(verdict);
    // The cursor starts at -1, and SelectNextItem moves it to each item it selects; the first one
    // selected becomes firstItem.
    std::int32_t cursor = -1;
    // Conditions are recorded only when explain is set; without it, only applies and firstItem are
    // filled.
    while (tavrin::SelectNextItem(items, cursor, pc, noState, explain ? &recorder : nullptr)) {
        const auto index = static_cast<std::size_t>(cursor);
        verdict.applies[index] = true;
        if (!verdict.firstItem)
            verdict.firstItem = index;
    }
    return verdict;
}

}  // namespace feedcheck
