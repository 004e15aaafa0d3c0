#pragma once
// The page as the rules see it: a libxml2 tree of the page's elements that answers the document
// interface as a browser's DOM does (checked state, values and selections that start from the
// attributes and follow what is set afterwards, option values, scripts that run once they are
// in the page), and records what the rules change so that the host can apply it to the live page
// in one go. The host builds it from a page snapshot; tests build it from a parsed page.
#include <libxml/tree.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "client/window/html_document.h"
#include "platform/browser.h"

namespace tavrin {

class PageDocument : public IHTMLDocument {
  public:
    // The page of a snapshot; an empty or unreadable snapshot gives an empty page. location,
    // when given, is the address the document reports in place of the snapshot's.
    static std::unique_ptr<PageDocument> FromSnapshot(std::string_view snapshot,
                                                      std::optional<std::string> location);
    struct FreeDoc {
        void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
    };
    using XmlDocument = std::unique_ptr<xmlDoc, FreeDoc>;
    // A parsed page (its elements numbered from 1 as they are first asked for) at address.
    PageDocument(XmlDocument parsed, std::string address);
    ~PageDocument() override;
    PageDocument(const PageDocument&) = delete;
    PageDocument& operator=(const PageDocument&) = delete;

    // The changes made since the last call, as the browser's change list; "" for none.
    std::string TakeChanges();
    // The texts of the script elements that went into the page, in the order they would run.
    const std::vector<std::string>& RunScripts() const { return scripts_; }

    std::optional<std::string> GetLocation() override;
    HTMLElement GetElementById(std::string_view id) override;
    HTMLElement GetBody() override;
    std::optional<std::string> GetTagName(HTMLElement element) override;
    std::optional<std::string> GetAttribute(HTMLElement element, std::string_view name) override;
    bool SetAttribute(HTMLElement element, std::string_view name, std::string_view value) override;
    HTMLElement GetParent(HTMLElement element) override;
    std::vector<HTMLElement> GetElementsByTagName(HTMLElement root, std::string_view tag) override;
    std::optional<bool> GetChecked(HTMLElement element) override;
    bool PutChecked(HTMLElement element, bool checked) override;
    std::optional<std::string> GetValue(HTMLElement element) override;
    bool PutValue(HTMLElement element, std::string_view value) override;
    std::vector<std::string> GetOptions(HTMLElement element) override;
    std::optional<int> GetSelectedIndex(HTMLElement element) override;
    bool PutSelectedIndex(HTMLElement element, int index) override;
    HTMLElement CreateElement(std::string_view tag) override;
    bool SetText(HTMLElement element, std::string_view text) override;
    bool AppendChild(HTMLElement parent, HTMLElement child) override;

  private:
    xmlNode* Node(HTMLElement element) const;
    HTMLElement Handle(xmlNode* node);
    void Number(xmlNode* node, HTMLElement element);
    bool Connected(const xmlNode* node) const;
    std::vector<xmlNode*> OptionsOf(xmlNode* select) const;
    int DefaultSelectedIndex(xmlNode* select) const;
    std::string OptionValue(xmlNode* option) const;
    // Records the scripts at or below node that now run: in the page and not yet started.
    void RunNewScripts(xmlNode* node);
    void Record(std::string change);

    XmlDocument doc_;
    std::string address_;
    std::string token_;  // the snapshot's document
    std::map<HTMLElement, xmlNode*> nodes_;
    std::map<const xmlNode*, HTMLElement> handles_;
    HTMLElement next_ = 1;
    HTMLElement nextCreated_ = platform::kCreatedElements;
    std::vector<xmlNode*> created_;  // freed with the document unless they went into it
    // Values set through the DOM or read from the live page; until then each follows its
    // attribute.
    std::map<const xmlNode*, bool> checked_;
    std::map<const xmlNode*, std::string> values_;
    std::map<const xmlNode*, int> selected_;
    std::set<const xmlNode*> started_;
    std::vector<std::string> scripts_;
    std::vector<std::string> changes_;  // JSON arrays
};

}  // namespace tavrin
