#pragma once
// The document interface the page rules use: the loaded page's address and elements (by id, by
// tag, parent), their tag names, attributes, checked state, values, options and selection, and
// new elements appended to the page. PageDocument (page_document.h) answers it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/browser.h"

namespace tavrin {

// An element of the document; 0 is none.
using HTMLElement = std::uint32_t;

class IHTMLDocument {
  public:
    virtual ~IHTMLDocument() = default;
    virtual std::optional<std::string> GetLocation() = 0;  // the document's address
    virtual HTMLElement GetElementById(std::string_view id) = 0;
    virtual HTMLElement GetBody() = 0;
    virtual std::optional<std::string> GetTagName(HTMLElement element) = 0;  // upper case
    // The attribute's text; nullopt when the element lacks it.
    virtual std::optional<std::string> GetAttribute(HTMLElement element, std::string_view name) = 0;
    virtual bool SetAttribute(HTMLElement element, std::string_view name,
                              std::string_view value) = 0;
    virtual HTMLElement GetParent(HTMLElement element) = 0;
    // Descendants of root (0: the whole document) with the tag name, in document order.
    virtual std::vector<HTMLElement> GetElementsByTagName(HTMLElement root,
                                                          std::string_view tag) = 0;
    // Input elements only (nullopt for any other element).
    virtual std::optional<bool> GetChecked(HTMLElement element) = 0;
    virtual bool PutChecked(HTMLElement element, bool checked) = 0;
    virtual std::optional<std::string> GetValue(HTMLElement element) = 0;
    virtual bool PutValue(HTMLElement element, std::string_view value) = 0;
    // A select element's option values, and its selected index (-1 for none).
    virtual std::vector<std::string> GetOptions(HTMLElement element) = 0;
    virtual std::optional<int> GetSelectedIndex(HTMLElement element) = 0;
    virtual bool PutSelectedIndex(HTMLElement element, int index) = 0;
    virtual HTMLElement CreateElement(std::string_view tag) = 0;
    virtual bool SetText(HTMLElement element, std::string_view text) = 0;
    // A script element runs once it is in the page, as the page's own script.
    virtual bool AppendChild(HTMLElement parent, HTMLElement child) = 0;
};

// A click or key press as the notice window receives it (WM_TAVRIN_HTML_EVENT's wParam).
struct HTMLEvent {
    platform::PageEvent event;
    IHTMLDocument* document = nullptr;
    HTMLElement srcElement() const { return event.element; }
};

}  // namespace tavrin
