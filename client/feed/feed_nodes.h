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

// A qualified name split at its colon; the prefix is empty when there is none.
struct QName {
    std::string_view prefix;
    std::string_view local;

    constexpr QName() = default;
    constexpr QName(const char* qname) : QName(std::string_view(qname)) {}
    constexpr QName(std::string_view qname) {
        const std::size_t colon = qname.find(':');
        if (colon == std::string_view::npos) {
            local = qname;
        } else {
            prefix = qname.substr(0, colon);
            local = qname.substr(colon + 1);
        }
    }
};

// The qualified name of one element, taken once for comparing it with many names.
class ElementName {
  public:
    explicit ElementName(const xmlNode* element);
    bool Is(QName name) const;
    // Without regard to case, as a locale-invariant comparison folds it.
    bool IsIgnoreCase(QName name) const;

  private:
    QName name_;
    bool ascii_;
};

// An element whose qualified name is exactly name.
bool IsElement(const xmlNode* node, QName name);
// An element whose qualified name equals name without regard to case.
bool IsElementIgnoreCase(const xmlNode* node, QName name);

// The value of the element's attribute with exactly that qualified name.
std::optional<std::string> Attribute(const xmlNode* element, QName name);

// The text of the node and its descendants (entity references given by their replacement text).
std::string Text(const xmlNode* node);

// The number of child nodes of every kind.
std::size_t ChildCount(const xmlNode* node);

}  // namespace tavrin::feed
