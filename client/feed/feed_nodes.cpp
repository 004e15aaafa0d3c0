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

QName NameOf(const xmlNs* ns, const xmlChar* local) {
    QName name;
    name.prefix = ns == nullptr ? std::string_view() : View(ns->prefix);
    name.local = View(local);
    return name;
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

std::string Joined(QName name) {
    std::string out(name.prefix);
    if (!name.prefix.empty())
        out += ':';
    out += name.local;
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

ElementName::ElementName(const xmlNode* element)
    : name_(NameOf(element->ns, element->name)),
      ascii_(IsAscii(name_.prefix) && IsAscii(name_.local)) {}

bool ElementName::Is(QName name) const {
    return name_.prefix == name.prefix && name_.local == name.local;
}

bool ElementName::IsIgnoreCase(QName name) const {
    if (ascii_)
        return EqualsIgnoreAsciiCase(name_.local, name.local) &&
               EqualsIgnoreAsciiCase(name_.prefix, name.prefix);
    // Some letters beyond ASCII fold onto ASCII ones, so the whole name goes through the
    // system's folding.
    return platform::FoldCase(Joined(name_)) == platform::FoldCase(Joined(name));
}

bool IsElement(const xmlNode* node, QName name) {
    return node != nullptr && node->type == XML_ELEMENT_NODE && ElementName(node).Is(name);
}

bool IsElementIgnoreCase(const xmlNode* node, QName name) {
    return node != nullptr && node->type == XML_ELEMENT_NODE &&
           ElementName(node).IsIgnoreCase(name);
}

std::optional<std::string> Attribute(const xmlNode* element, QName name) {
    if (element == nullptr || element->type != XML_ELEMENT_NODE)
        return std::nullopt;
    for (const xmlAttr* a = element->properties; a != nullptr; a = a->next) {
        const QName attributeName = NameOf(a->ns, a->name);
        if (attributeName.local != name.local || attributeName.prefix != name.prefix)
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
