#pragma once
// The document interface over a page parsed by libxml2's HTML parser, answering as a browser's
// DOM does for what the page rules use: checked state, values and selections that start from
// the attributes and follow what is set afterwards, option values, and scripts that run when
// they are put into the page (recorded, not run). Radio buttons of one group are not linked.
#include <libxml/HTMLparser.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "client/window/html_document.h"

namespace orvanta::test {

class MemoryDocument final : public tavrin::IHTMLDocument {
  public:
    // The page as a browser would hold it after loading html from address.
    MemoryDocument(std::string_view html, std::string address);
    ~MemoryDocument() override;
    MemoryDocument(const MemoryDocument&) = delete;
    MemoryDocument& operator=(const MemoryDocument&) = delete;

    // The texts of the script elements that went into the page, in the order they would run.
    const std::vector<std::string>& RunScripts() const { return scripts_; }

    std::optional<std::string> GetLocation() override;
    tavrin::HTMLElement GetElementById(std::string_view id) override;
    tavrin::HTMLElement GetBody() override;
    std::optional<std::string> GetTagName(tavrin::HTMLElement element) override;
    std::optional<std::string> GetAttribute(tavrin::HTMLElement element,
                                            std::string_view name) override;
    bool SetAttribute(tavrin::HTMLElement element, std::string_view name,
                      std::string_view value) override;
    tavrin::HTMLElement GetParent(tavrin::HTMLElement element) override;
    std::vector<tavrin::HTMLElement> GetElementsByTagName(tavrin::HTMLElement root,
                                                          std::string_view tag) override;
    std::optional<bool> GetChecked(tavrin::HTMLElement element) override;
    bool PutChecked(tavrin::HTMLElement element, bool checked) override;
    std::optional<std::string> GetValue(tavrin::HTMLElement element) override;
    bool PutValue(tavrin::HTMLElement element, std::string_view value) override;
    std::vector<std::string> GetOptions(tavrin::HTMLElement element) override;
    std::optional<int> GetSelectedIndex(tavrin::HTMLElement element) override;
    bool PutSelectedIndex(tavrin::HTMLElement element, int index) override;
    tavrin::HTMLElement CreateElement(std::string_view tag) override;
    bool SetText(tavrin::HTMLElement element, std::string_view text) override;
    bool AppendChild(tavrin::HTMLElement parent, tavrin::HTMLElement child) override;

  private:
    struct FreeDoc {
        void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
    };
    xmlNode* Node(tavrin::HTMLElement element) const;
    tavrin::HTMLElement Handle(xmlNode* node);
    bool Connected(const xmlNode* node) const;
    std::vector<xmlNode*> OptionsOf(xmlNode* select) const;
    int DefaultSelectedIndex(xmlNode* select) const;
    // Records the scripts at or below node that now run: in the page and not yet started.
    void RunNewScripts(xmlNode* node);

    std::unique_ptr<xmlDoc, FreeDoc> doc_;
    std::string address_;
    std::vector<xmlNode*> nodes_;  // handle - 1 -> node
    std::map<const xmlNode*, tavrin::HTMLElement> handles_;
    std::vector<xmlNode*> created_;  // freed with the document unless they went into it
    // Values set through the DOM; until then each follows its attribute.
    std::map<const xmlNode*, bool> checked_;
    std::map<const xmlNode*, std::string> values_;
    std::map<const xmlNode*, int> selected_;
    std::set<const xmlNode*> started_;
    std::vector<std::string> scripts_;
};

// Makes a document of the page at an address; the rule tests take one of these so that they run
// on the in-memory page and on the live one alike.
using DocumentFactory =
    std::function<std::unique_ptr<tavrin::IHTMLDocument>(std::string html, std::string address)>;

DocumentFactory MemoryDocumentFactory();

}  // namespace orvanta::test
