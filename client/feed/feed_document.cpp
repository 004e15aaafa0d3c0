#include "client/feed/feed_document.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace tavrin::feed {
namespace {

// NONET: the parser never goes on the network. Without NOENT, DTDLOAD, DTDATTR and DTDVALID it
// loads neither the external DTD subset nor external entities, so a feed cannot make the client
// read a local file or fetch an address. NOBLANKS spares most white-space-only nodes being made
// at all; Walk removes those its heuristic keeps.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_COMPACT |
                              XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

struct ParseState {
    const ByteReader* read = nullptr;
    bool haveError = false;
    ParseError first;
};

int ReadCallback(void* context, char* buffer, int size) {
    return (*static_cast<ParseState*>(context)->read)(buffer, size);
}

// Keeps the first error: later ones tend to follow from it. Warnings do not stop a feed, nor
// does a reference to an entity that only the (never loaded) external DTD could declare: it
// stays empty.
void ErrorCallback(void* userData, xmlError* error) {
    const auto* ctxt = static_cast<const xmlParserCtxt*>(userData);
    auto* state = ctxt == nullptr ? nullptr : static_cast<ParseState*>(ctxt->_private);
    if (state == nullptr || state->haveError || error == nullptr || error->level < XML_ERR_ERROR ||
        error->code == XML_WAR_UNDECLARED_ENTITY)
        return;
    state->haveError = true;
    state->first.code = error->code;
    state->first.line = error->line;
    state->first.column = error->int2;
    std::string reason = error->message == nullptr ? std::string() : error->message;
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r'))
        reason.pop_back();
    state->first.reason = std::move(reason);
}

// Messages libxml2 raises outside the parser context (the input's encoding conversion, say)
// would go to standard error; while a feed is parsed they are dropped, as the context's own
// error says what went wrong.
class QuietGlobalErrors {
  public:
    QuietGlobalErrors() : handler_(xmlStructuredError), context_(xmlStructuredErrorContext) {
        xmlSetStructuredErrorFunc(nullptr, Ignore);
    }
    ~QuietGlobalErrors() { xmlSetStructuredErrorFunc(context_, handler_); }
    QuietGlobalErrors(const QuietGlobalErrors&) = delete;
    QuietGlobalErrors& operator=(const QuietGlobalErrors&) = delete;

  private:
    static void Ignore(void*, xmlError*) {}
    xmlStructuredErrorFunc handler_;
    void* context_;
};

struct CtxtFree {
    void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};

bool IsBlank(const xmlChar* text) {
    for (; text != nullptr && *text != 0; ++text)
        if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r')
            return false;
    return true;
}

bool IsItem(const xmlNode* node) {
    return (node->ns == nullptr || node->ns->prefix == nullptr) &&
           std::strcmp(reinterpret_cast<const char*>(node->name), "item") == 0;
}

}  // namespace

FeedDocument::Status FeedDocument::Parse(std::string_view bytes) {
    std::size_t offset = 0;
    return Parse([&](char* buffer, int size) {
        const std::size_t n = std::min(bytes.size() - offset, static_cast<std::size_t>(size));
        std::memcpy(buffer, bytes.data() + offset, n);
        offset += n;
        return static_cast<int>(n);
    });
}

FeedDocument::Status FeedDocument::Parse(const ByteReader& read) {
    static const bool initialised = (xmlInitParser(), true);
    (void)initialised;
    doc_.reset();
    items_.clear();
    itemsCollected_ = false;
    error_ = ParseError();

    const QuietGlobalErrors quiet;
    ParseState state;
    state.read = &read;
    std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlCreateIOParserCtxt(
        nullptr, nullptr, ReadCallback, nullptr, &state, XML_CHAR_ENCODING_NONE));
    if (!ctxt || ctxt->sax == nullptr)
        return Status::kNoParser;
    xmlCtxtUseOptions(ctxt.get(), kParseOptions);
    ctxt->_private = &state;
    ctxt->sax->serror = ErrorCallback;
    xmlParseDocument(ctxt.get());

    std::unique_ptr<xmlDoc, DocFree> doc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    // Namespace errors leave the document well formed in libxml2's sense; they fail a feed.
    if (!state.haveError && (!ctxt->wellFormed || !ctxt->nsWellFormed || !doc)) {
        state.haveError = true;
        state.first.code = ctxt->errNo != 0 ? ctxt->errNo : XML_ERR_INTERNAL_ERROR;
        state.first.reason = "document not loaded";
    }
    if (state.haveError) {
        error_ = std::move(state.first);
        return Status::kParseError;
    }
    doc_ = std::move(doc);
    Walk();
    return Status::kParsed;
}

xmlNode* FeedDocument::Root() const {
    return doc_ ? xmlDocGetRootElement(doc_.get()) : nullptr;
}

void FeedDocument::Walk() {
    xmlNode* const root = Root();
    bool collected = true;
    for (xmlNode* node = root; node != nullptr;) {
        xmlNode* next = nullptr;
        if (node->type == XML_ELEMENT_NODE) {
            if (collected && IsItem(node)) {
                try {
                    items_.push_back(node);
                } catch (const std::bad_alloc&) {
                    collected = false;
                }
            }
            next = node->children;
        }
        if (next == nullptr) {
            const xmlNode* up = node;
            while (up != root && up->next == nullptr)
                up = up->parent;
            next = up == root ? nullptr : up->next;
        }
        // Entity references are not entered, so only the document's own text is dropped.
        if (node->type == XML_TEXT_NODE && IsBlank(node->content)) {
            xmlUnlinkNode(node);
            xmlFreeNode(node);
        }
        node = next;
    }
    itemsCollected_ = collected;
    if (!collected)
        items_.clear();
}

}  // namespace tavrin::feed
