#pragma once
// A feed document parsed by libxml2 as the reader needs it: namespace well-formedness required,
// white-space-only text removed (comments, processing instructions and other text stay nodes),
// and nothing fetched from outside the document: no network, no external entity, no DTD.
#include <libxml/tree.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::feed {

// Hands over up to size bytes; the number given, 0 at the end, -1 on a read error.
using ByteReader = std::function<int(char* buffer, int size)>;

struct ParseError {
    int code = 0;        // the parser's error number
    std::string reason;  // its message, without the line end
    long line = 0;       // where the parser stopped, 0 when unknown
    long column = 0;
};

class FeedDocument {
  public:
    enum class Status { kParsed, kNoParser, kParseError };

    // Parses the whole input; on kParseError error() says why.
    Status Parse(const ByteReader& read);
    Status Parse(std::string_view bytes);

    const ParseError& error() const { return error_; }
    // The document element; null before a successful parse.
    xmlNode* Root() const;
    // Every element named exactly "item" (no prefix), in document order; null when the list
    // could not be made.
    const std::vector<xmlNode*>* Items() const { return itemsCollected_ ? &items_ : nullptr; }

  private:
    struct DocFree {
        void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
    };
    // Removes the white-space-only text nodes and collects the items.
    void Walk();

    std::unique_ptr<xmlDoc, DocFree> doc_;
    std::vector<xmlNode*> items_;
    bool itemsCollected_ = false;
    ParseError error_;
};

}  // namespace tavrin::feed
