#pragma once
// The page document of a page parsed by libxml2's HTML parser, as the rule tests hold it: the
// same document the notice window builds from a live page's snapshot. Radio buttons of one group
// are not linked.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "client/window/page_document.h"

namespace orvanta::test {

class MemoryDocument final : public tavrin::PageDocument {
  public:
    // The page as a browser would hold it after loading html from address.
    MemoryDocument(std::string_view html, std::string address);
};

// Makes a document of the page at an address; the rule tests take one of these so that they run
// on the in-memory page and on the live one alike.
using DocumentFactory =
    std::function<std::unique_ptr<tavrin::IHTMLDocument>(std::string html, std::string address)>;

DocumentFactory MemoryDocumentFactory();

}  // namespace orvanta::test
