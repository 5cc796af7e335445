// The three services the desktop hands the toolkit at start-up (localizer, error manager, XML
// document parsers over libxml2) and the two conversions between the program's wide strings and
// the toolkit's UTF-16 strings (utf16_text.h).
//
// Contract
// - CustomLocalizer, TestErrorManager and the parser factory are made by CTidewellDlg's start-up
//   hooks and owned by the shell; all three are used on the UI thread only, and so is
//   sPendingErrs (no lock).
// - ExecuteFunctionWithTopLevelExceptionHandler never lets an exception out: a ZepTestException
//   keeps its record, anything else becomes "Unknown error; quitting application"; both are queued
//   in sPendingErrs and shown by HandlePendingEvents after every dispatched event.
// - LibXML2ParseHandler parses one document per call, never loads a DTD or an external entity and
//   never touches the network; a handler's exception fails the parse (result 10) instead of
//   crossing libxml2.
#pragma once

#include <exception>
#include <list>
#include <memory>
#include <string>

#include "desktop/shell/utf16_text.h"
#include "platform/ui/toolkit.h"


class CustomLocalizer : public mrkcore::config::Localizer {
public:
    mrkcore::UTF16String GetLocalizedString(const char* key) const override;
    void LoadDictionary(const mrkcore::UTF16String&) override {}
};

struct ZepTestErrorData {
    mrkcore::UTF16String message;
    bool showAlert = false;
    bool quit = false;
};

class ZepTestException : public std::exception {
public:
    explicit ZepTestException(ZepTestErrorData data) : m_data(std::move(data)) {}
    const ZepTestErrorData& Data() const { return m_data; }

private:
    ZepTestErrorData m_data;
};

// Errors caught by the top-level handler and not yet shown.
extern std::list<ZepTestErrorData> sPendingErrs;

class TestErrorManager : public mrkcore::config::ErrorManager {
public:
    bool PurgeMemory(unsigned long bytes) override;
    int ExecuteFunctionWithTopLevelExceptionHandler(const std::function<int()>& fn) override;
    [[noreturn]] void ThrowError(mrkcore::config::ErrorLevel level, const char* key, unsigned int code, int state,
                                 bool alert, const char* r1, const char* r2, const char* r3,
                                 const char* r4) const override;
    void ShowPendingErrors() override { HandlePendingEvents(); }

    // Shows and removes every pending record: an alert titled "Error" when asked, then the end of
    // the event loop when the record says quit.
    static void HandlePendingEvents();
};

namespace mrkcore::xml {

class LibXML2ParseHandler : public AbstractDocParser {
public:
    explicit LibXML2ParseHandler(std::unique_ptr<AbstractParseHandler> handler)
        : AbstractDocParser(std::move(handler)) {}
    int ParseDocument(const UTF16String& path) override;
    // 0 when the document parsed, 10 otherwise.
    int ParseBuffer(const std::string& bytes) override;

    // libxml2's SAX callbacks; `ctx` is the handler.
    static void internalSubset(void* ctx, const unsigned char* name, const unsigned char* externalId,
                               const unsigned char* systemId);
    static void* getEntity(void* ctx, const unsigned char* name);
    static void startDocument(void* ctx);
    static void endDocument(void* ctx);
    static void startElement(void* ctx, const unsigned char* localName, const unsigned char* prefix,
                             const unsigned char* uri, int namespaceCount, const unsigned char** namespaces,
                             int attributeCount, int defaultedCount, const unsigned char** attributes);
    static void endElement(void* ctx, const unsigned char* localName, const unsigned char* prefix,
                           const unsigned char* uri);
    static void characters(void* ctx, const unsigned char* text, int length);

private:
    template <typename Fn>
    static void Guarded(void* ctx, Fn&& fn);

    void* m_context = nullptr;  // the libxml2 parser context of the parse in progress
    bool m_failed = false;
};

class LibXML2ParserFactory : public DocParserFactory {
public:
    std::unique_ptr<AbstractDocParser> GetParser(std::unique_ptr<AbstractParseHandler>& handler) override;
};

}  // namespace mrkcore::xml
