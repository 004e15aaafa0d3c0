#include "client/feed/feed_nodes.h"

#include <memory>

#include "platform/text.h"

namespace tavrin::feed {
namespace {

struct XmlFree {
    void operator()(xmlChar* text) const { xmlFree(text); }
};
using XmlText = std::unique_ptr<xmlChar, XmlFree>;

std::string_view View(const xmlChar* text) {
    return text == nullptr ? std::string_view() : reinterpret_cast<const char*>(text);
}

std::string_view Prefix(const xmlNs* ns) {
    return ns == nullptr ? std::string_view() : View(ns->prefix);
}

// Splits "prefix:local"; a name without a colon has an empty prefix.
void SplitQName(std::string_view qname, std::string_view& prefix, std::string_view& local) {
    const std::size_t colon = qname.find(':');
    if (colon == std::string_view::npos) {
        prefix = {};
        local = qname;
    } else {
        prefix = qname.substr(0, colon);
        local = qname.substr(colon + 1);
    }
}

bool SameName(std::string_view prefix, std::string_view local, std::string_view qname) {
    std::string_view wantPrefix, wantLocal;
    SplitQName(qname, wantPrefix, wantLocal);
    return prefix == wantPrefix && local == wantLocal;
}

char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsAscii(std::string_view s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i]))
            return false;
    return true;
}

std::string Joined(std::string_view prefix, std::string_view local) {
    std::string out(prefix);
    if (!prefix.empty())
        out += ':';
    out += local;
    return out;
}

// A single text or CDATA child holds the whole text; reading it needs no copy of the tree.
const xmlChar* SoleText(const xmlNode* children) {
    if (children != nullptr && children->next == nullptr &&
        (children->type == XML_TEXT_NODE || children->type == XML_CDATA_SECTION_NODE))
        return children->content;
    return nullptr;
}

}  // namespace

bool IsElement(const xmlNode* node, std::string_view qname) {
    return node != nullptr && node->type == XML_ELEMENT_NODE &&
           SameName(Prefix(node->ns), View(node->name), qname);
}

bool IsElementIgnoreCase(const xmlNode* node, std::string_view qname) {
    if (node == nullptr || node->type != XML_ELEMENT_NODE)
        return false;
    const std::string_view prefix = Prefix(node->ns);
    const std::string_view local = View(node->name);
    if (IsAscii(prefix) && IsAscii(local)) {
        std::string_view wantPrefix, wantLocal;
        SplitQName(qname, wantPrefix, wantLocal);
        return EqualsIgnoreAsciiCase(prefix, wantPrefix) && EqualsIgnoreAsciiCase(local, wantLocal);
    }
    // Some letters beyond ASCII fold onto ASCII ones, so the whole name goes through the
    // system's folding.
    return platform::FoldCase(Joined(prefix, local)) == platform::FoldCase(qname);
}

std::optional<std::string> Attribute(const xmlNode* element, std::string_view qname) {
    if (element == nullptr || element->type != XML_ELEMENT_NODE)
        return std::nullopt;
    for (const xmlAttr* a = element->properties; a != nullptr; a = a->next) {
        if (!SameName(Prefix(a->ns), View(a->name), qname))
            continue;
        if (a->children == nullptr)
            return std::string();
        if (const xmlChar* sole = SoleText(a->children))
            return std::string(View(sole));
        const XmlText value(xmlNodeListGetString(element->doc, a->children, 1));
        return std::string(View(value.get()));
    }
    return std::nullopt;
}

std::string Text(const xmlNode* node) {
    if (node == nullptr)
        return {};
    if (node->type == XML_ELEMENT_NODE) {
        if (node->children == nullptr)
            return {};
        if (const xmlChar* sole = SoleText(node->children))
            return std::string(View(sole));
    }
    const XmlText text(xmlNodeGetContent(node));
    return std::string(View(text.get()));
}

std::size_t ChildCount(const xmlNode* node) {
    std::size_t n = 0;
    for (const xmlNode* c = node == nullptr ? nullptr : node->children; c != nullptr; c = c->next)
        ++n;
    return n;
}

}  // namespace tavrin::feed
