/*
 * Builds in-memory page documents by parsing HTML with libxml2 and passing the tree and address to
 * PageDocument. The parser recovers from broken markup, prints no errors or warnings and does no
 * network access. The address is given to libxml2 as the document's URL.
 */
#include "tests/support/memory_document.h"

#include <libxml/HTMLparser.h>

namespace orvanta::test {
namespace {

tavrin::PageDocument::XmlDocument Parse(std::string_view html, const std::string& address) {
    xmlInitParser();
    return tavrin::PageDocument::XmlDocument(htmlReadMemory(
        html.data(), static_cast<int>(html.size()), address.c_str(), "UTF-8",
        HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET));
}

}  // namespace

MemoryDocument::MemoryDocument(std::string_view html, std::string address)
    : PageDocument(Parse(html, address), address) {}

DocumentFactory MemoryDocumentFactory() {
    return [](std::string html, std::string address) -> std::unique_ptr<tavrin::IHTMLDocument> {
        return std::make_unique<MemoryDocument>(html, std::move(address));
    };
}

}  // namespace orvanta::test
