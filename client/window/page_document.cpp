// The page document: the element tree in libxml2, the DOM's live state beside it, and the
// change list the host hands to the browser.
#include "client/window/page_document.h"

#include <libxml/HTMLtree.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <nlohmann/json.hpp>

namespace tavrin {
namespace {

// libxml2 takes xmlChar, an unsigned char type, and this cast passes C strings through unchanged.
const xmlChar* X(const char* text) {
    return reinterpret_cast<const xmlChar*>(text);
}

std::string Lower(std::string_view text) {
    // Lowercases one byte at a time; the cast to unsigned char keeps bytes above 127 valid for
    // tolower.
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool IsElement(const xmlNode* node) {
    return node && node->type == XML_ELEMENT_NODE;
}

bool Is(const xmlNode* node, const char* tag) {
    // Names are compared exactly, so the tag must match the stored name's case. CreateElement and
    // SetAttribute store lowercase.
    return IsElement(node) && xmlStrcmp(node->name, X(tag)) == 0;
}

std::optional<std::string> Attribute(xmlNode* node, std::string_view name) {
    const std::string key = Lower(name);
    // xmlHasProp tells an absent attribute (nullopt) apart from one whose value is empty ("").
    if (!xmlHasProp(node, X(key.c_str())))
        return std::nullopt;
    xmlChar* value = xmlGetProp(node, X(key.c_str()));
    std::string out = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return out;
}

bool HasAttribute(xmlNode* node, const char* name) {
    return xmlHasProp(node, X(name)) != nullptr;
}

std::string Content(const xmlNode* node) {
    // Returns the joined text of the node and all its descendants.
    xmlChar* text = xmlNodeGetContent(node);
    std::string out = text ? reinterpret_cast<const char*>(text) : "";
    xmlFree(text);
    return out;
}

// An option's text as its value: ASCII white space stripped and its runs made one space.
std::string CollapsedText(const xmlNode* node) {
    std::string out;
    bool space = false;
    for (const char c : Content(node)) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
            // Leading white space is dropped because space stays false while out is empty.
            // Trailing white space sets space, but nothing follows it. So "  a \n b " gives "a b".
            space = !out.empty();
            continue;
        }
        if (space)
            out += ' ';
        space = false;
        out += c;
    }
    return out;
}

// Elements below node in document order.
void Descendants(xmlNode* node, const std::function<void(xmlNode*)>& visit) {
    // Depth-first, each element before its children. Non-element children are skipped together
    // with everything under them.
    for (xmlNode* child = node->children; child; child = child->next) {
        if (!IsElement(child))
            continue;
        visit(child);
        Descendants(child, visit);
    }
}

// A script element runs when it is in the page with script text of a type the browser runs.
bool Runnable(xmlNode* script) {
    const std::string type = Lower(Attribute(script, "type").value_or(""));
    // The type is compared case-insensitively; an absent or empty type counts as script.
    return type.empty() || type == "text/javascript" || type == "application/javascript" ||
           type == "module";
}

// What the page's script set for the node, else what its attributes give.
template <class T, class Fallback>
T SetOr(const std::map<const xmlNode*, T>& set, const xmlNode* node, Fallback fallback) {
    const auto found = set.find(node);
    // The fallback is called only when nothing was set, so attributes are read only when needed.
    return found != set.end() ? found->second : fallback();
}

xmlNode* ChildElement(xmlNode* parent, const char* tag) {
    // Looks only at direct children; the first match wins.
    for (xmlNode* child = parent->children; child; child = child->next)
        if (Is(child, tag))
            return child;
    return nullptr;
}

std::string Json(const nlohmann::json& value) {
    // Texts of the page may hold bytes that are not UTF-8; they are replaced, not refused.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

PageDocument::PageDocument(XmlDocument parsed, std::string address)
    : doc_(std::move(parsed)), address_(std::move(address)) {
    // A missing parsed tree becomes an empty HTML document, so every other method always has a
    // document.
    if (!doc_)
        doc_.reset(htmlNewDocNoDtD(nullptr, nullptr));
    // A browser's page always has its html and body elements.
    xmlNode* root = xmlDocGetRootElement(doc_.get());
    if (!root) {
        root = xmlNewDocNode(doc_.get(), nullptr, X("html"), nullptr);
        xmlDocSetRootElement(doc_.get(), root);
    }
    if (!ChildElement(root, "body"))
        xmlAddChild(root, xmlNewDocNode(doc_.get(), nullptr, X("body"), nullptr));
    // The page's own scripts ran while it loaded.
    Descendants(reinterpret_cast<xmlNode*>(doc_.get()), [this](xmlNode* node) {
        // Marking these as started keeps RunNewScripts from queuing them again when they are moved
        // or their text is set.
        if (Is(node, "script"))
            started_.insert(node);
    });
}

std::unique_ptr<PageDocument> PageDocument::FromSnapshot(std::string_view snapshot,
                                                         std::optional<std::string> location) {
    // Parsed with exceptions off. Bad JSON gives a discarded value, which is not an object, so the
    // result is an empty page.
    const auto page = nlohmann::json::parse(snapshot, nullptr, false);
    xmlDoc* doc = htmlNewDocNoDtD(nullptr, nullptr);
    // Element number -> node, and each node's live state, as the page gave them.
    std::map<HTMLElement, xmlNode*> numbered;
    struct Live {
        xmlNode* node;
        const nlohmann::json* item;
    };
    std::vector<Live> live;
    std::string address;
    std::string token;
    if (page.is_object() && doc != nullptr) {
        if (page.contains("location") && page["location"].is_string())
            address = page["location"].get<std::string>();
        if (page.contains("doc") && page["doc"].is_string())
            token = page["doc"].get<std::string>();
        const auto elements = page.find("elements");
        if (elements != page.end() && elements->is_array()) {
            for (const auto& item : *elements) {
                // Entries without an unsigned number or a string tag are skipped.
                if (!item.is_object() || !item.contains("n") || !item["n"].is_number_unsigned() ||
                    !item.contains("t") || !item["t"].is_string())
                    continue;
                const auto n = item["n"].get<HTMLElement>();
                const std::string tag = item["t"].get<std::string>();
                // Number 0 means no element, and numbers from kCreatedElements up belong to
                // CreateElement, so neither is taken from the page. A repeated number keeps its
                // first element.
                if (n == 0 || n >= platform::kCreatedElements || numbered.count(n) || tag.empty())
                    continue;
                xmlNode* node = xmlNewDocNode(doc, nullptr, X(tag.c_str()), nullptr);
                if (!node)
                    continue;
                // Only string values with a non-empty name become attributes.
                if (const auto a = item.find("a"); a != item.end() && a->is_object())
                    for (const auto& [name, value] : a->items())
                        if (value.is_string() && !name.empty())
                            xmlNewProp(node, X(name.c_str()), X(value.get<std::string>().c_str()));
                // An element whose parent the page left out hangs from the page's root.
                const auto parent = item.contains("p") && item["p"].is_number_unsigned()
                                        ? numbered.find(item["p"].get<HTMLElement>())
                                        : numbered.end();
                // A parent is found only if it appeared earlier in the array. The first element
                // without one becomes the document's root element.
                if (parent != numbered.end())
                    xmlAddChild(parent->second, node);
                else if (xmlNode* root = xmlDocGetRootElement(doc))
                    xmlAddChild(root, node);
                else
                    xmlDocSetRootElement(doc, node);
                numbered.emplace(n, node);
                // item points into page, which lives until this function returns, past the loop
                // that reads it.
                live.push_back({node, &item});
            }
        }
    }
    // A location passed in wins over the snapshot's own address.
    auto document = std::make_unique<PageDocument>(XmlDocument(doc), location.value_or(address));
    document->token_ = std::move(token);
    // Numbered after construction, so each node's handle is the page's own number and next_ moves
    // past the largest one. For example, after numbers up to 57, next_ is 58.
    for (const auto& [n, node] : numbered)
        document->Number(node, n);
    // Live state goes into the override maps, which the getters prefer over the attributes.
    for (const Live& entry : live) {
        const nlohmann::json& item = *entry.item;
        if (const auto checked = item.find("checked");
            checked != item.end() && checked->is_boolean())
            document->checked_[entry.node] = checked->get<bool>();
        if (const auto value = item.find("value"); value != item.end() && value->is_string())
            document->values_[entry.node] = value->get<std::string>();
        if (const auto selected = item.find("selected");
            selected != item.end() && selected->is_number_integer())
            document->selected_[entry.node] = selected->get<int>();
    }
    return document;
}

// Nodes in created_ that still hang in a tree are freed with that tree. This loop frees only those
// left without a parent.
PageDocument::~PageDocument() {
    // Nodes outside the page are freed before the document whose names they share.
    for (xmlNode* node : created_)
        if (!node->parent)
            xmlFreeNode(node);
}

xmlNode* PageDocument::Node(HTMLElement element) const {
    const auto found = nodes_.find(element);
    // An unknown handle, 0 included, gives null, and the callers test for it.
    return found != nodes_.end() ? found->second : nullptr;
}

// An option's value: what the page or the rules set, else its attribute, else its text.
std::string PageDocument::OptionValue(xmlNode* option) const {
    const auto set = values_.find(option);
    if (set != values_.end())
        return set->second;
    // Only an absent value attribute falls back to the text; an empty one is still used as the
    // value.
    return Attribute(option, "value").value_or(CollapsedText(option));
}

HTMLElement PageDocument::Handle(xmlNode* node) {
    // The document node, text nodes and null all give 0.
    if (!IsElement(node))
        return 0;
    const auto found = handles_.find(node);
    if (found != handles_.end())
        return found->second;
    // A node met for the first time takes the next page number. With next_ at 58 it gets 58, and
    // Number raises next_ to 59.
    const HTMLElement handle = next_;
    Number(node, handle);
    return handle;
}

bool PageDocument::Connected(const xmlNode* node) const {
    // Climbs to the topmost ancestor; only a node under the document reaches doc_ itself.
    while (node->parent)
        node = node->parent;
    return node == reinterpret_cast<const xmlNode*>(doc_.get());
}

std::vector<xmlNode*> PageDocument::OptionsOf(xmlNode* select) const {
    std::vector<xmlNode*> options;
    // Counts options directly in the select and in its direct optgroups, in order. Options nested
    // deeper are not counted.
    for (xmlNode* child = select->children; child; child = child->next) {
        if (Is(child, "option"))
            options.push_back(child);
        else if (Is(child, "optgroup"))
            for (xmlNode* inner = child->children; inner; inner = inner->next)
                if (Is(inner, "option"))
                    options.push_back(inner);
    }
    return options;
}

// As the browser resets a list: a single-choice list keeps its last option marked selected, a
// multiple-choice list reports its first; a drop-down without one shows its first usable option.
int PageDocument::DefaultSelectedIndex(xmlNode* select) const {
    const std::vector<xmlNode*> options = OptionsOf(select);
    const bool multiple = HasAttribute(select, "multiple");
    // For example, a single-choice list with options 1 and 3 marked gives 3, while a multiple list
    // gives 1.
    int chosen = -1;
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (!HasAttribute(options[i], "selected"))
            continue;
        chosen = static_cast<int>(i);
        if (multiple)
            return chosen;
    }
    // A multiple list with nothing marked reports -1.
    if (chosen >= 0 || multiple)
        return chosen;
    const auto size = Attribute(select, "size");
    // A list shown with a size above 1 has no default choice either.
    if (size && std::atoi(size->c_str()) > 1)
        return -1;
    for (std::size_t i = 0; i < options.size(); ++i) {
        // An option counts as disabled when it, or its enclosing optgroup, has the disabled
        // attribute.
        const bool groupDisabled =
            Is(options[i]->parent, "optgroup") && HasAttribute(options[i]->parent, "disabled");
        if (!HasAttribute(options[i], "disabled") && !groupDisabled)
            return static_cast<int>(i);
    }
    return -1;
}

std::optional<std::string> PageDocument::GetLocation() {
    return address_;
}

HTMLElement PageDocument::GetElementById(std::string_view id) {
    if (id.empty())
        return 0;
    xmlNode* found = nullptr;
    Descendants(reinterpret_cast<xmlNode*>(doc_.get()), [&](xmlNode* node) {
        // Returns the first match in document order; Attribute already lowercases "id".
        if (!found && Attribute(node, "id") == id)
            found = node;
    });
    return Handle(found);
}

HTMLElement PageDocument::GetBody() {
    // The body must be a direct child of the root element.
    return Handle(ChildElement(xmlDocGetRootElement(doc_.get()), "body"));
}

std::optional<std::string> PageDocument::GetTagName(HTMLElement element) {
    const xmlNode* node = Node(element);
    if (!node)
        return std::nullopt;
    std::string name = reinterpret_cast<const char*>(node->name);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return name;
}

std::optional<std::string> PageDocument::GetAttribute(HTMLElement element, std::string_view name) {
    xmlNode* node = Node(element);
    return node ? Attribute(node, name) : std::nullopt;
}

bool PageDocument::SetAttribute(HTMLElement element, std::string_view name,
                                std::string_view value) {
    xmlNode* node = Node(element);
    if (!node || name.empty())
        return false;
    // Attribute names are stored and recorded in lowercase, so "ID" and "id" set the same
    // attribute.
    const std::string key = Lower(name);
    if (xmlSetProp(node, X(key.c_str()), X(std::string(value).c_str())) == nullptr)
        return false;
    // Each change is stored as JSON text for TakeChanges to join.
    Record(Json(nlohmann::json::array({"attribute", element, key, std::string(value)})));
    return true;
}

HTMLElement PageDocument::GetParent(HTMLElement element) {
    xmlNode* node = Node(element);
    // The root element's parent is the document node, which Handle turns into 0.
    return node ? Handle(node->parent) : 0;
}

std::vector<HTMLElement> PageDocument::GetElementsByTagName(HTMLElement root,
                                                            std::string_view tag) {
    // A root of 0 searches the whole document; an unknown root gives an empty list.
    xmlNode* from = root == 0 ? reinterpret_cast<xmlNode*>(doc_.get()) : Node(root);
    std::vector<HTMLElement> out;
    if (!from)
        return out;
    const std::string name = Lower(tag);
    Descendants(from, [&](xmlNode* node) {
        // "*" matches every element. The root itself is never included, and elements met for the
        // first time get handles here.
        if (name == "*" || Is(node, name.c_str()))
            out.push_back(Handle(node));
    });
    return out;
}

std::optional<bool> PageDocument::GetChecked(HTMLElement element) {
    xmlNode* node = Node(element);
    if (!Is(node, "input"))
        return std::nullopt;
    // With no set value, the presence of the checked attribute decides.
    return SetOr(checked_, node, [node] { return HasAttribute(node, "checked"); });
}

bool PageDocument::PutChecked(HTMLElement element, bool checked) {
    xmlNode* node = Node(element);
    if (!Is(node, "input"))
        return false;
    // Only the live state changes; the checked attribute stays as it was.
    checked_[node] = checked;
    Record(Json(nlohmann::json::array({"checked", element, checked})));
    return true;
}

std::optional<std::string> PageDocument::GetValue(HTMLElement element) {
    xmlNode* node = Node(element);
    if (!node)
        return std::nullopt;
    if (Is(node, "input") || Is(node, "textarea")) {
        return SetOr(values_, node, [node] {
            if (Is(node, "textarea"))
                return Content(node);
            const std::string type = Lower(Attribute(node, "type").value_or(""));
            // An input without a value attribute reads "on" if it is a check box or radio button,
            // and empty otherwise.
            return Attribute(node, "value")
                .value_or(type == "checkbox" || type == "radio" ? "on" : "");
        });
    }
    if (Is(node, "select")) {
        const std::vector<xmlNode*> options = OptionsOf(node);
        const int index = GetSelectedIndex(element).value_or(-1);
        // An index of -1 gives an empty value.
        return index >= 0 ? OptionValue(options[static_cast<std::size_t>(index)]) : "";
    }
    if (Is(node, "option"))
        return OptionValue(node);
    if (Is(node, "button"))
        return Attribute(node, "value").value_or("");
    return std::nullopt;
}

bool PageDocument::PutValue(HTMLElement element, std::string_view value) {
    xmlNode* node = Node(element);
    if (Is(node, "input") || Is(node, "textarea")) {
        values_[node] = std::string(value);
    } else if (Is(node, "select")) {
        const std::vector<xmlNode*> options = OptionsOf(node);
        int index = -1;
        // The first option whose value matches is chosen. No match stores -1, which clears the
        // selection.
        for (std::size_t i = 0; i < options.size() && index < 0; ++i)
            if (OptionValue(options[i]) == value)
                index = static_cast<int>(i);
        selected_[node] = index;
    } else if (Is(node, "option") || Is(node, "button")) {
        // The value property of these sets their attribute.
        values_.erase(node);
        // SetAttribute records this as an attribute change, so no value change is added.
        return SetAttribute(element, "value", value);
    } else {
        return false;
    }
    // For a select, the change carries the string given, not the index it chose.
    Record(Json(nlohmann::json::array({"value", element, std::string(value)})));
    return true;
}

std::vector<std::string> PageDocument::GetOptions(HTMLElement element) {
    std::vector<std::string> values;
    xmlNode* node = Node(element);
    if (Is(node, "select"))
        for (xmlNode* option : OptionsOf(node))
            values.push_back(OptionValue(option));
    return values;
}

std::optional<int> PageDocument::GetSelectedIndex(HTMLElement element) {
    xmlNode* node = Node(element);
    if (!Is(node, "select"))
        return std::nullopt;
    return SetOr(selected_, node, [this, node] { return DefaultSelectedIndex(node); });
}

bool PageDocument::PutSelectedIndex(HTMLElement element, int index) {
    xmlNode* node = Node(element);
    if (!Is(node, "select"))
        return false;
    // An index outside the list clears the selection, as in the browser.
    const auto count = static_cast<int>(OptionsOf(node).size());
    // An index outside the list is stored as -1, but the change records the index as given. For
    // example, 5 on a three-option list stores -1 and records 5.
    selected_[node] = index >= 0 && index < count ? index : -1;
    Record(Json(nlohmann::json::array({"selected", element, index})));
    return true;
}

HTMLElement PageDocument::CreateElement(std::string_view tag) {
    // Tag names are limited to ASCII letters, digits and '-'; anything else gives 0.
    if (tag.empty() || !std::all_of(tag.begin(), tag.end(),
                                    [](unsigned char c) { return std::isalnum(c) || c == '-'; }))
        return 0;
    xmlNode* node = xmlNewDocNode(doc_.get(), nullptr, X(Lower(tag).c_str()), nullptr);
    if (!node)
        return 0;
    // The new node has no parent yet. Keeping it in created_ lets the destructor free it if it is
    // never attached.
    created_.push_back(node);
    // Created handles come from their own counter, separate from the page numbers, so they never
    // move next_.
    const HTMLElement handle = nextCreated_++;
    Number(node, handle);
    Record(Json(nlohmann::json::array({"create", handle, Lower(tag)})));
    return handle;
}

bool PageDocument::SetText(HTMLElement element, std::string_view text) {
    xmlNode* node = Node(element);
    if (!node)
        return false;
    // Removed children stay valid for their handles until the document goes.
    while (xmlNode* child = node->children) {
        xmlUnlinkNode(child);
        created_.push_back(child);
    }
    // A single text node replaces all the children.
    xmlAddChild(node, xmlNewDocTextLen(doc_.get(), X(std::string(text).c_str()),
                                       static_cast<int>(text.size())));
    // Setting text on a script that is already in the page can queue it now if it was empty
    // before.
    RunNewScripts(node);
    Record(Json(nlohmann::json::array({"text", element, std::string(text)})));
    return true;
}

bool PageDocument::AppendChild(HTMLElement parent, HTMLElement child) {
    xmlNode* to = Node(parent);
    xmlNode* node = Node(child);
    if (!to || !node)
        return false;
    // A node cannot go into itself or its own descendants.
    for (const xmlNode* up = to; up; up = up->parent)
        if (up == node)
            return false;
    // Unlinking first lets an element that is already in the tree move, rather than be linked in
    // two places.
    xmlUnlinkNode(node);
    xmlAddChild(to, node);
    // Scripts in the moved subtree are queued once it reaches the page.
    RunNewScripts(node);
    Record(Json(nlohmann::json::array({"append", parent, child})));
    return true;
}

void PageDocument::RunNewScripts(xmlNode* node) {
    // Scripts outside the page are skipped now; AppendChild queues them when it brings them in.
    if (!Connected(node))
        return;
    const auto run = [this](xmlNode* script) {
        if (!Is(script, "script") || started_.count(script) || !Runnable(script))
            return;
        const std::string text = Content(script);
        // An empty script is not marked as started, so text set on it later still queues it.
        if (text.empty())
            return;
        // Marked before it is queued, so each script element is queued at most once.
        started_.insert(script);
        scripts_.push_back(text);
    };
    // Checks the node itself as well as every element under it.
    run(node);
    Descendants(node, run);
}

void PageDocument::Number(xmlNode* node, HTMLElement element) {
    // Both directions are stored, so a handle finds its node and a node finds its handle.
    nodes_[element] = node;
    handles_[node] = element;
    if (element < platform::kCreatedElements)
        next_ = std::max(next_, element + 1);
}

void PageDocument::Record(std::string change) {
    changes_.push_back(std::move(change));
}

std::string PageDocument::TakeChanges() {
    // With nothing recorded, the caller gets an empty string.
    if (changes_.empty())
        return "";
    // The token is JSON-escaped, and each change is already JSON. For example, one checked change
    // gives {"doc":"t","ops":[["checked",5,true]]}.
    std::string out = "{\"doc\":" + Json(token_) + ",\"ops\":[";
    for (std::size_t i = 0; i < changes_.size(); ++i)
        out += (i ? "," : "") + changes_[i];
    // The changes are cleared once taken, so each one is handed out only once.
    changes_.clear();
    return out + "]}";
}

}  // namespace tavrin
