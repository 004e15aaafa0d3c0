#include "tests/support/memory_document.h"

#include <libxml/HTMLtree.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>

namespace orvanta::test {
namespace {

using tavrin::HTMLElement;

const xmlChar* X(const char* text) {
    return reinterpret_cast<const xmlChar*>(text);
}

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool IsElement(const xmlNode* node) {
    return node && node->type == XML_ELEMENT_NODE;
}

bool Is(const xmlNode* node, const char* tag) {
    return IsElement(node) && xmlStrcmp(node->name, X(tag)) == 0;
}

std::optional<std::string> Attribute(xmlNode* node, std::string_view name) {
    const std::string key = Lower(name);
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

std::string OptionValue(xmlNode* option) {
    return Attribute(option, "value").value_or(CollapsedText(option));
}

// Elements below node in document order.
void Descendants(xmlNode* node, const std::function<void(xmlNode*)>& visit) {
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
    return type.empty() || type == "text/javascript" || type == "application/javascript" ||
           type == "module";
}

// What the page's script set for the node, else what its attributes give.
template <class T, class Fallback>
T SetOr(const std::map<const xmlNode*, T>& set, const xmlNode* node, Fallback fallback) {
    const auto found = set.find(node);
    return found != set.end() ? found->second : fallback();
}

xmlNode* ChildElement(xmlNode* parent, const char* tag) {
    for (xmlNode* child = parent->children; child; child = child->next)
        if (Is(child, tag))
            return child;
    return nullptr;
}

}  // namespace

MemoryDocument::MemoryDocument(std::string_view html, std::string address)
    : address_(std::move(address)) {
    xmlInitParser();
    doc_.reset(htmlReadMemory(
        html.data(), static_cast<int>(html.size()), address_.c_str(), "UTF-8",
        HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET));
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
        if (Is(node, "script"))
            started_.insert(node);
    });
}

MemoryDocument::~MemoryDocument() {
    // Nodes outside the page are freed before the document whose names they share.
    for (xmlNode* node : created_)
        if (!node->parent)
            xmlFreeNode(node);
}

xmlNode* MemoryDocument::Node(HTMLElement element) const {
    return element >= 1 && element <= nodes_.size() ? nodes_[element - 1] : nullptr;
}

HTMLElement MemoryDocument::Handle(xmlNode* node) {
    if (!IsElement(node))
        return 0;
    const auto found = handles_.find(node);
    if (found != handles_.end())
        return found->second;
    nodes_.push_back(node);
    const auto handle = static_cast<HTMLElement>(nodes_.size());
    handles_.emplace(node, handle);
    return handle;
}

bool MemoryDocument::Connected(const xmlNode* node) const {
    while (node->parent)
        node = node->parent;
    return node == reinterpret_cast<const xmlNode*>(doc_.get());
}

std::vector<xmlNode*> MemoryDocument::OptionsOf(xmlNode* select) const {
    std::vector<xmlNode*> options;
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
int MemoryDocument::DefaultSelectedIndex(xmlNode* select) const {
    const std::vector<xmlNode*> options = OptionsOf(select);
    const bool multiple = HasAttribute(select, "multiple");
    int chosen = -1;
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (!HasAttribute(options[i], "selected"))
            continue;
        chosen = static_cast<int>(i);
        if (multiple)
            return chosen;
    }
    if (chosen >= 0 || multiple)
        return chosen;
    const auto size = Attribute(select, "size");
    if (size && std::atoi(size->c_str()) > 1)
        return -1;
    for (std::size_t i = 0; i < options.size(); ++i) {
        const bool groupDisabled =
            Is(options[i]->parent, "optgroup") && HasAttribute(options[i]->parent, "disabled");
        if (!HasAttribute(options[i], "disabled") && !groupDisabled)
            return static_cast<int>(i);
    }
    return -1;
}

std::optional<std::string> MemoryDocument::GetLocation() {
    return address_;
}

HTMLElement MemoryDocument::GetElementById(std::string_view id) {
    if (id.empty())
        return 0;
    xmlNode* found = nullptr;
    Descendants(reinterpret_cast<xmlNode*>(doc_.get()), [&](xmlNode* node) {
        if (!found && Attribute(node, "id") == id)
            found = node;
    });
    return Handle(found);
}

HTMLElement MemoryDocument::GetBody() {
    return Handle(ChildElement(xmlDocGetRootElement(doc_.get()), "body"));
}

std::optional<std::string> MemoryDocument::GetTagName(HTMLElement element) {
    const xmlNode* node = Node(element);
    if (!node)
        return std::nullopt;
    std::string name = reinterpret_cast<const char*>(node->name);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return name;
}

std::optional<std::string> MemoryDocument::GetAttribute(HTMLElement element,
                                                        std::string_view name) {
    xmlNode* node = Node(element);
    return node ? Attribute(node, name) : std::nullopt;
}

bool MemoryDocument::SetAttribute(HTMLElement element, std::string_view name,
                                  std::string_view value) {
    xmlNode* node = Node(element);
    if (!node || name.empty())
        return false;
    return xmlSetProp(node, X(Lower(name).c_str()), X(std::string(value).c_str())) != nullptr;
}

HTMLElement MemoryDocument::GetParent(HTMLElement element) {
    xmlNode* node = Node(element);
    return node ? Handle(node->parent) : 0;
}

std::vector<HTMLElement> MemoryDocument::GetElementsByTagName(HTMLElement root,
                                                              std::string_view tag) {
    xmlNode* from = root == 0 ? reinterpret_cast<xmlNode*>(doc_.get()) : Node(root);
    std::vector<HTMLElement> out;
    if (!from)
        return out;
    const std::string name = Lower(tag);
    Descendants(from, [&](xmlNode* node) {
        if (name == "*" || Is(node, name.c_str()))
            out.push_back(Handle(node));
    });
    return out;
}

std::optional<bool> MemoryDocument::GetChecked(HTMLElement element) {
    xmlNode* node = Node(element);
    if (!Is(node, "input"))
        return std::nullopt;
    return SetOr(checked_, node, [node] { return HasAttribute(node, "checked"); });
}

bool MemoryDocument::PutChecked(HTMLElement element, bool checked) {
    xmlNode* node = Node(element);
    if (!Is(node, "input"))
        return false;
    checked_[node] = checked;
    return true;
}

std::optional<std::string> MemoryDocument::GetValue(HTMLElement element) {
    xmlNode* node = Node(element);
    if (!node)
        return std::nullopt;
    if (Is(node, "input") || Is(node, "textarea")) {
        return SetOr(values_, node, [node] {
            if (Is(node, "textarea"))
                return Content(node);
            const std::string type = Lower(Attribute(node, "type").value_or(""));
            return Attribute(node, "value")
                .value_or(type == "checkbox" || type == "radio" ? "on" : "");
        });
    }
    if (Is(node, "select")) {
        const std::vector<xmlNode*> options = OptionsOf(node);
        const int index = GetSelectedIndex(element).value_or(-1);
        return index >= 0 ? OptionValue(options[static_cast<std::size_t>(index)]) : "";
    }
    if (Is(node, "option"))
        return OptionValue(node);
    if (Is(node, "button"))
        return Attribute(node, "value").value_or("");
    return std::nullopt;
}

bool MemoryDocument::PutValue(HTMLElement element, std::string_view value) {
    xmlNode* node = Node(element);
    if (Is(node, "input") || Is(node, "textarea")) {
        values_[node] = std::string(value);
        return true;
    }
    if (Is(node, "select")) {
        const std::vector<xmlNode*> options = OptionsOf(node);
        int index = -1;
        for (std::size_t i = 0; i < options.size() && index < 0; ++i)
            if (OptionValue(options[i]) == value)
                index = static_cast<int>(i);
        selected_[node] = index;
        return true;
    }
    if (Is(node, "option") || Is(node, "button"))
        return SetAttribute(element, "value", value);
    return false;
}

std::vector<std::string> MemoryDocument::GetOptions(HTMLElement element) {
    std::vector<std::string> values;
    xmlNode* node = Node(element);
    if (Is(node, "select"))
        for (xmlNode* option : OptionsOf(node))
            values.push_back(OptionValue(option));
    return values;
}

std::optional<int> MemoryDocument::GetSelectedIndex(HTMLElement element) {
    xmlNode* node = Node(element);
    if (!Is(node, "select"))
        return std::nullopt;
    return SetOr(selected_, node, [this, node] { return DefaultSelectedIndex(node); });
}

bool MemoryDocument::PutSelectedIndex(HTMLElement element, int index) {
    xmlNode* node = Node(element);
    if (!Is(node, "select"))
        return false;
    // An index outside the list clears the selection, as in the browser.
    const auto count = static_cast<int>(OptionsOf(node).size());
    selected_[node] = index >= 0 && index < count ? index : -1;
    return true;
}

HTMLElement MemoryDocument::CreateElement(std::string_view tag) {
    if (tag.empty() || !std::all_of(tag.begin(), tag.end(),
                                    [](unsigned char c) { return std::isalnum(c) || c == '-'; }))
        return 0;
    xmlNode* node = xmlNewDocNode(doc_.get(), nullptr, X(Lower(tag).c_str()), nullptr);
    if (!node)
        return 0;
    created_.push_back(node);
    return Handle(node);
}

bool MemoryDocument::SetText(HTMLElement element, std::string_view text) {
    xmlNode* node = Node(element);
    if (!node)
        return false;
    // Removed children stay valid for their handles until the document goes.
    while (xmlNode* child = node->children) {
        xmlUnlinkNode(child);
        created_.push_back(child);
    }
    xmlAddChild(node, xmlNewDocTextLen(doc_.get(), X(std::string(text).c_str()),
                                       static_cast<int>(text.size())));
    RunNewScripts(node);
    return true;
}

bool MemoryDocument::AppendChild(HTMLElement parent, HTMLElement child) {
    xmlNode* to = Node(parent);
    xmlNode* node = Node(child);
    if (!to || !node)
        return false;
    // A node cannot go into itself or its own descendants.
    for (const xmlNode* up = to; up; up = up->parent)
        if (up == node)
            return false;
    xmlUnlinkNode(node);
    xmlAddChild(to, node);
    RunNewScripts(node);
    return true;
}

void MemoryDocument::RunNewScripts(xmlNode* node) {
    if (!Connected(node))
        return;
    const auto run = [this](xmlNode* script) {
        if (!Is(script, "script") || started_.count(script) || !Runnable(script))
            return;
        const std::string text = Content(script);
        if (text.empty())
            return;
        started_.insert(script);
        scripts_.push_back(text);
    };
    run(node);
    Descendants(node, run);
}

DocumentFactory MemoryDocumentFactory() {
    return [](std::string html, std::string address) -> std::unique_ptr<tavrin::IHTMLDocument> {
        return std::make_unique<MemoryDocument>(html, std::move(address));
    };
}

}  // namespace orvanta::test
