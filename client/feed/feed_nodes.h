#pragma once
// Access to the nodes of a feed document the way the reader matches them: names as qualified
// names ("prefix:local"), either exactly or without regard to case, attributes by exact
// qualified name, and an element's text as the text of all its descendants.
#include <libxml/tree.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::feed {

// An element whose qualified name is exactly qname.
bool IsElement(const xmlNode* node, std::string_view qname);
// An element whose qualified name equals qname without regard to case.
bool IsElementIgnoreCase(const xmlNode* node, std::string_view qname);

// The value of the element's attribute with exactly that qualified name.
std::optional<std::string> Attribute(const xmlNode* element, std::string_view qname);

// The text of the node and its descendants (entity references given by their replacement text).
std::string Text(const xmlNode* node);

// The number of child nodes of every kind.
std::size_t ChildCount(const xmlNode* node);

}  // namespace tavrin::feed
