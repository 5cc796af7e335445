/*
 * Supplies a small table of interface texts, carries errors from where they are thrown to where
 * they are shown, and turns libxml2's callbacks into calls on a document handler. Errors travel as
 * ZepTestException: the top-level wrapper catches them and queues their data in sPendingErrs, and
 * HandlePendingEvents later shows the alerts and ends the event loop if asked. For XML,
 * ParseDocument reads a file and passes its bytes to ParseBuffer, which installs static callbacks
 * that find their object through the user pointer. Exceptions from the handler stop the parse and
 * come out as its failure code.
 */
#include "desktop/shell/framework_adapters.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/SAX2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "platform/ui/app_shell.h"

// Filled at the back by ExecuteFunctionWithTopLevelExceptionHandler and emptied from the front by
// HandlePendingEvents, so errors are shown in the order they were caught.
std::list<ZepTestErrorData> sPendingErrs;

mrkcore::UTF16String CustomLocalizer::GetLocalizedString(const char* key) const {
    static const std::map<std::string, const char*> kTexts = {
        {"$$$/mrkui/dialogs/Choose=Choose", "Choose"},
        {"$$$/mrkui/dialogs/Enable=Enable: ", "Enable: "},
        {"$$$/mrkui/dialogs/FileFormat=File Format: ", "File Format: "},
    };
    if (!key) return {};
    auto it = kTexts.find(key);
    // A key that is not in the table is returned whole, including any "$$$/" path and "=" in it; a
    // null key gives an empty text.
    return mrkcore::AsciiToUTF16(it == kTexts.end() ? key : it->second);
}

bool TestErrorManager::PurgeMemory(unsigned long bytes) {
    // A request for exactly 512 bytes raises an error with an alert and no quit; any other size
    // reports that nothing was purged.
    if (bytes == 512) throw ZepTestException({u"Random Error", true, false});
    return false;
}

// Returns what fn returns, or 1 after an exception, so a caller cannot tell a caught error from an
// fn that itself returns 1. Errors are only queued here; nothing is shown until
// HandlePendingEvents runs.
int TestErrorManager::ExecuteFunctionWithTopLevelExceptionHandler(const std::function<int()>& fn) {
    try {
        return fn();
    } catch (const ZepTestException& e) {
        sPendingErrs.push_back(e.Data());
    } catch (...) {
        // An exception of any other type carries no data to keep, so it is treated as fatal: the
        // record asks for both an alert and a quit.
        sPendingErrs.push_back({u"Unknown error; quitting application", true, true});
    }
    return 1;
}

void TestErrorManager::ThrowError(mrkcore::config::ErrorLevel level, const char* key, unsigned int, int, bool alert,
                                  const char*, const char*, const char*, const char*) const {
    mrkcore::UTF16String message = mrkcore::UTF8ToUTF16(key ? key : "");
    // Cuts at the first "=" only: "$$$/a/b=x=y" gives "x=y". A key without "=" is the message as
    // it stands, and a null key gives an empty one.
    const auto eq = message.find(u'=');
    if (eq != mrkcore::UTF16String::npos) message = message.substr(eq + 1);
    throw ZepTestException({message, alert, level == mrkcore::config::kErrorFatal});
}

void TestErrorManager::HandlePendingEvents() {
    while (!sPendingErrs.empty()) {
        // Copied and removed before the alert opens, so if showing it leads back into this method,
        // the same error is not shown twice.
        const ZepTestErrorData record = sPendingErrs.front();
        sPendingErrs.pop_front();
        if (record.showAlert) zep::uisupport::Alert::ShowCaution(u"Error", record.message, nullptr);
        // Ending the event loop does not end this one: records still queued are shown as well.
        if (record.quit)
            if (auto* app = zep::app::App::GetApp()) app->EndEventLoop();
    }
}

namespace mrkcore::xml {

namespace {
UTF16String FromUtf8(const unsigned char* text) {
    return text ? UTF8ToUTF16(reinterpret_cast<const char*>(text)) : UTF16String();
}
}  // namespace

int LibXML2ParseHandler::ParseDocument(const UTF16String& path) {
    std::ifstream file(UTF16ToUTF8(path), std::ios::binary);
    // A file that cannot be opened gives the same 10 as a document that fails to parse.
    if (!file) return 10;
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return ParseBuffer(bytes);
}

int LibXML2ParseHandler::ParseBuffer(const std::string& bytes) {
    xmlSAXHandler table;
    std::memset(&table, 0, sizeof table);
    // libxml2 calls the namespace-aware startElementNs and endElementNs only when this mark is
    // set; without it no element would reach the handler.
    table.initialized = XML_SAX2_MAGIC;
    table.internalSubset = reinterpret_cast<internalSubsetSAXFunc>(&LibXML2ParseHandler::internalSubset);
    table.getEntity = reinterpret_cast<getEntitySAXFunc>(&LibXML2ParseHandler::getEntity);
    table.startDocument = &LibXML2ParseHandler::startDocument;
    table.endDocument = &LibXML2ParseHandler::endDocument;
    table.startElementNs = &LibXML2ParseHandler::startElement;
    table.endElementNs = &LibXML2ParseHandler::endElement;
    table.characters = reinterpret_cast<charactersSAXFunc>(&LibXML2ParseHandler::characters);

    // The text ends at its first NUL, as a C string would.
    const size_t length = std::strlen(bytes.c_str());
    // The length parameter is an int, hence the cap at INT32_MAX before the cast.
    xmlParserCtxtPtr context = xmlCreateMemoryParserCtxt(bytes.c_str(), int(std::min<size_t>(length, INT32_MAX)));
    if (!context) return 10;
    m_context = context;
    // Cleared for each parse, so a failure in an earlier document does not silence the callbacks
    // of this one.
    m_failed = false;
    // Entities of the document are replaced by their text, but no DTD, external entity or network
    // resource is ever loaded: entity declarations are not recorded, so only the predefined five
    // resolve.
    xmlCtxtUseOptions(context, XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
    // The callbacks cast their ctx back to LibXML2ParseHandler, so it must be this object and not
    // the parser context that libxml2 passes by default.
    context->userData = this;
    xmlSAXHandlerPtr own = context->sax;
    context->sax = &table;
    const int result = xmlParseDocument(context);
    const bool wellFormed = context->wellFormed != 0;
    // xmlFreeParserCtxt frees the table that the context points to. Ours lives on the stack, so
    // the context's own must be put back first.
    context->sax = own;
    xmlFreeParserCtxt(context);
    m_context = nullptr;
    return (result == 0 && wellFormed && !m_failed) ? 0 : 10;
}

// Runs a handler call so that no C++ exception passes through libxml2's C frames. The first one
// sets m_failed and stops the parser; later callbacks then return at once, and ParseBuffer answers
// 10. What the exception said is lost.
template <typename Fn>
void LibXML2ParseHandler::Guarded(void* ctx, Fn&& fn) {
    auto* self = static_cast<LibXML2ParseHandler*>(ctx);
    if (self->m_failed) return;
    try {
        fn(*self);
    } catch (...) {
        self->m_failed = true;
        xmlStopParser(static_cast<xmlParserCtxtPtr>(self->m_context));
    }
}

void LibXML2ParseHandler::internalSubset(void* ctx, const unsigned char* name, const unsigned char* externalId,
                                         const unsigned char* systemId) {
    auto* self = static_cast<LibXML2ParseHandler*>(ctx);
    xmlSAX2InternalSubset(self->m_context, name, externalId, systemId);
}

void* LibXML2ParseHandler::getEntity(void* ctx, const unsigned char* name) {
    // The predefined entities and the document's own internal ones; an external entity is never
    // resolved, so nothing outside the document is read.
    auto* self = static_cast<LibXML2ParseHandler*>(ctx);
    auto* context = static_cast<xmlParserCtxtPtr>(self->m_context);
    // Looked up first, so names such as "amp" resolve even when there is no document to search.
    if (xmlEntityPtr predefined = xmlGetPredefinedEntity(name)) return predefined;
    if (!context || !context->myDoc) return nullptr;
    xmlEntityPtr entity = xmlGetDocEntity(context->myDoc, name);
    return (entity && entity->etype == XML_INTERNAL_GENERAL_ENTITY) ? entity : nullptr;
}

void LibXML2ParseHandler::startDocument(void* ctx) {
    Guarded(ctx, [](LibXML2ParseHandler& self) { self.Handler().StartDocument(); });
}

void LibXML2ParseHandler::endDocument(void* ctx) {
    Guarded(ctx, [](LibXML2ParseHandler& self) { self.Handler().EndDocument(); });
}

namespace {
// "prefix:name", or the local name alone.
UTF16String QualifiedName(const unsigned char* localName, const unsigned char* prefix) {
    UTF16String name = FromUtf8(localName);
    return prefix ? FromUtf8(prefix) + u":" + name : name;
}
}  // namespace

// The namespace URI and the namespace declarations are ignored. Names are told apart by the prefix
// as written, so one namespace under two prefixes gives two different names.
void LibXML2ParseHandler::startElement(void* ctx, const unsigned char* localName, const unsigned char* prefix,
                                       const unsigned char*, int, const unsigned char**, int attributeCount, int,
                                       const unsigned char** attributes) {
    Guarded(ctx, [&](LibXML2ParseHandler& self) {
        // Each attribute is five pointers: local name, prefix, URI, value start, value end.
        std::map<UTF16String, UTF16String> map;
        for (int i = 0; i < attributeCount; ++i) {
            const unsigned char** a = attributes + i * 5;
            // The value is not NUL-terminated, so its length is the distance between the two
            // pointers. The third attribute (i = 2) starts at entry 10, with its value running
            // from entry 13 up to entry 14.
            map[QualifiedName(a[0], a[1])] =
                UTF8ToUTF16(std::string(reinterpret_cast<const char*>(a[3]), size_t(a[4] - a[3])));
        }
        self.Handler().StartElement(QualifiedName(localName, prefix), map);
    });
}

void LibXML2ParseHandler::endElement(void* ctx, const unsigned char* localName, const unsigned char* prefix,
                                     const unsigned char*) {
    // Builds the name just as startElement does, so the handler sees the same text at both ends of
    // an element.
    Guarded(ctx, [&](LibXML2ParseHandler& self) { self.Handler().EndElement(QualifiedName(localName, prefix)); });
}

void LibXML2ParseHandler::characters(void* ctx, const unsigned char* text, int length) {
    Guarded(ctx, [&](LibXML2ParseHandler& self) {
        // The text has no terminating NUL, so the length decides. libxml2 may deliver one run of
        // text in several calls, and the handler has to join the pieces.
        self.Handler().Characters(UTF8ToUTF16(std::string(reinterpret_cast<const char*>(text), size_t(length))));
    });
}

// The handler is passed on by move, so the caller must not count on its pointer still holding it
// afterwards.
std::unique_ptr<AbstractDocParser> LibXML2ParserFactory::GetParser(std::unique_ptr<AbstractParseHandler>& handler) {
    return std::make_unique<LibXML2ParseHandler>(std::move(handler));
}

}  // namespace mrkcore::xml
