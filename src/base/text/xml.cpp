// kaze::XML: building the element tree from expat's callbacks and writing it back as UTF-16.
#include "base/text/xml.h"

#include <expat.h>

#include <new>

#include "base/files/file_system.h"

// expat is linked in its 16-bit character build; a mismatch would garble every name and text.
static_assert(sizeof(XML_Char) == 2, "compile files that include expat.h with XML_UNICODE and link expatw");

namespace kaze::XML {

namespace {

constexpr size_t kReadSize = 64 * 1024;
constexpr wchar_t kReplacement = 0xFFFD;

bool isSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// UTF-16 units (host order) to wide characters; a lone surrogate becomes U+FFFD.
std::wstring UTF16ToUTF32(const XML_Char* s, size_t n) {
    std::wstring out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t u = s[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00)));
            ++i;
        } else {
            out.push_back(isSurrogate(u) ? kReplacement : static_cast<wchar_t>(u));
        }
    }
    return out;
}

std::wstring UTF16ToUTF32(const XML_Char* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return UTF16ToUTF32(s, n);
}

// Characters XML 1.0 can carry at all; anything else could never be read back.
bool isXmlChar(uint32_t c) {
    if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
    if (isSurrogate(c)) return false;
    if (c == 0xFFFE || c == 0xFFFF) return false;
    return c <= 0x10FFFF;
}

// Appends one wide character as UTF-16 little-endian bytes.
void putUnit(std::string& out, uint16_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
}

void UTF32ToUTF16(std::string& out, const std::wstring& text) {
    for (wchar_t wc : text) {
        uint32_t c = static_cast<uint32_t>(wc);
        if (!isXmlChar(c)) c = kReplacement;
        if (c >= 0x10000) {
            c -= 0x10000;
            putUnit(out, static_cast<uint16_t>(0xD800 + (c >> 10)));
            putUnit(out, static_cast<uint16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            putUnit(out, static_cast<uint16_t>(c));
        }
    }
}

void put(std::string& out, const wchar_t* ascii) {
    for (; *ascii; ++ascii) putUnit(out, static_cast<uint16_t>(*ascii));
}

// Text and attribute values with the characters that would break the markup replaced by
// references. In attributes the white-space characters are written as references too, since a
// reader normalises them to blanks otherwise.
std::wstring escape(const std::wstring& text, bool attribute) {
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        switch (c) {
            case L'&': out += L"&amp;"; break;
            case L'<': out += L"&lt;"; break;
            case L'>':
                // Only "]]>" is forbidden in text; a lone ">" stays as it is.
                if (attribute || (i >= 2 && text[i - 1] == L']' && text[i - 2] == L']')) out += L"&gt;";
                else out += c;
                break;
            case L'"':
                if (attribute) out += L"&quot;";
                else out += c;
                break;
            case L'\t':
            case L'\n':
            case L'\r':
                if (attribute) out += c == L'\t' ? L"&#9;" : c == L'\n' ? L"&#10;" : L"&#13;";
                else out += c;
                break;
            default: out += c; break;
        }
    }
    return out;
}

void writeElement(std::string& out, const Element& e, int level) {
    const std::wstring indent(static_cast<size_t>(level) * 4, L' ');
    UTF32ToUTF16(out, indent);
    put(out, L"<");
    UTF32ToUTF16(out, e.name());
    for (const Attribute& a : e.attributes()) {
        put(out, L" ");
        UTF32ToUTF16(out, a.name);
        put(out, L"=\"");
        UTF32ToUTF16(out, escape(a.value, true));
        put(out, L"\"");
    }
    put(out, L">");
    UTF32ToUTF16(out, escape(e.value(), false));
    if (!e.elements().empty()) {
        put(out, L"\r\n");
        for (const Element* child : e.elements()) writeElement(out, *child, level + 1);
        UTF32ToUTF16(out, indent);
    }
    put(out, L"</");
    UTF32ToUTF16(out, e.name());
    put(out, L">\r\n");
}

bool isBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r'; }

}  // namespace

// ------------------------------------------------------------------ expat callbacks

struct ExpatHandlers {
    static void fail(Element::tXMLExpatStruct* st, const char* why = nullptr) {
        st->failed = true;
        if (why && st->error.empty()) st->error = why;
        XML_StopParser(static_cast<XML_Parser>(st->parser), XML_FALSE);
    }

    // No exception may unwind through expat: running out of memory in a handler stops the parse.
    template <typename Handler>
    static void guarded(void* userData, Handler handler) {
        auto* st = static_cast<Element::tXMLExpatStruct*>(userData);
        try {
            handler(st);
        } catch (const std::bad_alloc&) {
            fail(st, "out of memory");
        }
    }

    static void XMLCALL start(void* userData, const XML_Char* name, const XML_Char** atts) {
        guarded(userData, [&](Element::tXMLExpatStruct* st) { startElement(st, name, atts); });
    }
    static void XMLCALL end(void* userData, const XML_Char*) {
        guarded(userData, [&](Element::tXMLExpatStruct* st) { endElement(st); });
    }
    static void XMLCALL text(void* userData, const XML_Char* s, int len) {
        guarded(userData, [&](Element::tXMLExpatStruct* st) { addText(st, s, len); });
    }

    static void startElement(Element::tXMLExpatStruct* st, const XML_Char* name, const XML_Char** atts) {
        Element* cur = st->current;
        if (!cur) return fail(st);
        if (cur->m_depth >= kMaxDepth) return fail(st, "elements nested too deep");
        size_t count = 1;
        for (size_t i = 0; atts[i] && atts[i + 1]; i += 2) ++count;
        if (count > kMaxNodes - st->nodes) return fail(st, "too many elements and attributes");
        st->nodes += count;
        std::vector<Attribute> attributes;
        for (size_t i = 0; atts[i] && atts[i + 1]; i += 2)
            attributes.push_back({UTF16ToUTF32(atts[i]), UTF16ToUTF32(atts[i + 1])});
        if (cur->m_name.empty()) {
            // The root takes the first start tag's name and attributes.
            cur->m_name = UTF16ToUTF32(name);
            cur->m_value.clear();
            cur->m_attributes = std::move(attributes);
            return;
        }
        Element* child = cur->element(UTF16ToUTF32(name), std::wstring());
        child->m_attributes = std::move(attributes);
        st->current = child;
    }

    static void endElement(Element::tXMLExpatStruct* st) {
        Element* cur = st->current;
        if (!cur) return fail(st);
        if (!st->text.empty()) {
            cur->m_value = std::move(st->text);
            st->text.clear();
        }
        cur->m_closed = true;
        st->current = cur->m_parent;
    }

    // Pieces made only of white space are dropped: indentation and line breaks never become
    // part of a value, while text around an entity or a line break is kept as it came.
    static void addText(Element::tXMLExpatStruct* st, const XML_Char* s, int len) {
        if (len < 0) return fail(st);
        const std::wstring piece = UTF16ToUTF32(s, static_cast<size_t>(len));
        bool blank = true;
        for (wchar_t c : piece)
            if (!isBlank(c)) {
                blank = false;
                break;
            }
        if (!blank) st->text += piece;
    }
};

// ------------------------------------------------------------------ Element

Element::Element(const std::wstring& name, const std::wstring& value) : m_name(name), m_value(value) {}

Element::Element(const Element& other) { copyFrom(other); }

Element& Element::operator=(const Element& other) {
    if (this != &other) {
        Element copy(other);  // copy first: `other` may live inside this tree
        clearChildren();
        m_name = std::move(copy.m_name);
        m_value = std::move(copy.m_value);
        m_attributes = std::move(copy.m_attributes);
        m_elements = std::move(copy.m_elements);
        copy.m_elements.clear();
        for (Element* child : m_elements) child->m_parent = this;
        setDepth(m_depth);
    }
    return *this;
}

Element::~Element() { clearChildren(); }

void Element::clearChildren() {
    for (Element* child : m_elements) delete child;
    m_elements.clear();
}

void Element::copyFrom(const Element& other) {
    m_name = other.m_name;
    m_value = other.m_value;
    m_attributes = other.m_attributes;
    m_elements.reserve(other.m_elements.size());
    for (const Element* child : other.m_elements) {
        auto* copy = new Element(*child);
        copy->m_parent = this;
        copy->setDepth(m_depth + 1);
        m_elements.push_back(copy);
    }
}

void Element::setDepth(int depth) {
    m_depth = depth;
    for (Element* child : m_elements) child->setDepth(depth + 1);
}

Element* Element::element(const Element& child) {
    if (&child == this) return this;
    auto* copy = new Element(child);
    copy->m_parent = this;
    copy->setDepth(m_depth + 1);
    m_elements.push_back(copy);
    return copy;
}

Element* Element::element(const std::wstring& name, const std::wstring& value) {
    auto* child = new Element(name, value);
    child->m_parent = this;
    child->m_depth = m_depth + 1;
    m_elements.push_back(child);
    return child;
}

Element* Element::sub_element(const std::wstring& name) const {
    for (Element* child : m_elements)
        if (child->m_name == name) return child;
    return nullptr;
}

WString Element::element_value(const std::wstring& name) const {
    const Element* child = sub_element(name);
    return child ? child->value() : WString();
}

// ------------------------------------------------------------------ Document

void Document::element(const Element& root) {
    m_root = root;
    m_root.m_parent = nullptr;
    m_root.setDepth(0);
    m_root.m_closed = false;
}

void Document::fail(std::string why) {
    m_invalid = true;
    if (m_error.empty()) m_error = std::move(why);
}

// The whole document is read first and handed to expat in one piece: fed in small pieces, expat
// scans a token that spans them again for every piece, so a long tag or value would take time
// growing with the square of its length.
template <typename ReadBlock>
void Document::parseBlocks(ReadBlock read) {
    m_error.clear();
    std::string bytes;
    try {
        for (;;) {
            const size_t at = bytes.size();
            bytes.resize(at + kReadSize);
            const size_t n = read(bytes.data() + at, kReadSize);
            bytes.resize(at + n);
            if (n == 0) break;
            if (bytes.size() > kMaxDocumentBytes) return fail("the document is larger than 32 MiB");
        }
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    }
    if (bytes.empty()) return;  // invalid: no root element

    Element::tXMLExpatStruct st;
    st.current = &m_root;
    // No encoding given: expat tells UTF-8 from UTF-16 by the byte-order mark or declaration.
    // No external-entity handler is ever installed, so nothing outside the input is loaded.
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) return fail("out of memory");
    st.parser = parser;
    XML_SetUserData(parser, &st);
    XML_SetElementHandler(parser, &ExpatHandlers::start, &ExpatHandlers::end);
    XML_SetCharacterDataHandler(parser, &ExpatHandlers::text);
    const XML_Status status = XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE);
    if (st.failed) {
        fail(st.error);
    } else if (status != XML_STATUS_OK) {
        const XML_Error code = XML_GetErrorCode(parser);
        std::string why = "not well-formed XML at line " + std::to_string(XML_GetCurrentLineNumber(parser));
        if (code == XML_ERROR_NO_MEMORY) why = "out of memory";
        fail(why);
    }
    XML_ParserFree(parser);
}

void Document::Parse(FILE* file) {
    if (!file) {
        m_invalid = true;
        return;
    }
    parseBlocks([file](char* buf, size_t size) { return std::fread(buf, 1, size, file); });
}

void Document::Parse(ITWFileReadOnly* file) {
    if (!file) {
        m_invalid = true;
        return;
    }
    parseBlocks([file](char* buf, size_t size) -> size_t {
        unsigned long got = 0;
        if (!file->Read(buf, size, got)) return 0;
        return got > size ? size : got;
    });
}

bool Document::Write(ITWFileReadWrite* file) const {
    if (!file) return false;
    std::string out;
    put(out, L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n");
    writeElement(out, m_root, 0);
    return file->Write(out.data(), static_cast<unsigned long>(out.size()));
}

}  // namespace kaze::XML
