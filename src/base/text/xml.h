// kaze::XML: the small XML tree of profiles, the expert configuration and presets; read through
// expat, written as UTF-16.
//
// Contract: an Element owns its children and frees them with itself; a Document owns its root.
// Elements returned by element(...) and sub_element(...) belong to the tree they are in and live
// as long as it does. A document is built, read and written by one thread; nothing blocks but
// the file reads and writes. Parse never throws: a parse error, a handler failure, nesting
// deeper than kMaxDepth, a document over kMaxDocumentBytes or kMaxNodes, or memory running out
// sets the invalid flag and error() tells which, and a document whose root end tag never came is
// invalid too. A document is parsed whole in one piece, so parsing time grows with its length. Input is untrusted: no external entity is ever loaded. Write escapes what would
// make the file unreadable, so what it writes always parses again.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "base/text/string.h"

class ITWFileReadOnly;
class ITWFileReadWrite;

namespace kaze::XML {

using WString = velkor::common::TWString<wchar_t>;

// Elements nested deeper than this below the root make a document invalid.
inline constexpr int kMaxDepth = 256;
// Profiles, presets and the configuration are a few kilobytes; documents past these limits are
// refused before they can take the memory of the process.
inline constexpr size_t kMaxDocumentBytes = size_t{32} << 20;
inline constexpr size_t kMaxNodes = 100000;  // elements and attributes together

struct Attribute {
    std::wstring name;
    std::wstring value;
};

class Element {
public:
    // The reader's state handed to expat: the innermost open element and the text gathered
    // since the last end tag.
    struct tXMLExpatStruct {
        Element* current = nullptr;
        std::wstring text;
        void* parser = nullptr;  // the expat parser, so a handler can stop it
        bool failed = false;
        size_t nodes = 0;   // elements and attributes read
        std::string error;  // why the handlers stopped the parser
    };

    Element() = default;
    Element(const std::wstring& name, const std::wstring& value);
    Element(const Element& other);  // deep; the copy has no parent and is not closed
    Element& operator=(const Element& other);
    ~Element();

    // Appends a deep copy of `child` as the last child and returns it. Appending an element to
    // itself returns it and changes nothing.
    Element* element(const Element& child);
    Element* element(const std::wstring& name, const std::wstring& value);

    WString name() const { return WString(m_name); }
    WString value() const { return WString(m_value); }
    const std::vector<Element*>& elements() const { return m_elements; }
    const std::vector<Attribute>& attributes() const { return m_attributes; }
    // The first child named exactly `name` (case matters), or null.
    Element* sub_element(const std::wstring& name) const;
    // That child's value, or the empty string.
    WString element_value(const std::wstring& name) const;

private:
    friend class Document;
    friend struct ExpatHandlers;

    void copyFrom(const Element& other);
    void clearChildren();
    void setDepth(int depth);

    std::wstring m_name;
    std::wstring m_value;
    std::vector<Attribute> m_attributes;
    std::vector<Element*> m_elements;  // owned
    Element* m_parent = nullptr;       // not owned
    int m_depth = 0;
    bool m_closed = false;
};

class Document {
public:
    Document() = default;

    Element& element() { return m_root; }
    const Element& element() const { return m_root; }
    void element(const Element& root);

    void Parse(FILE* file);
    void Parse(ITWFileReadOnly* file);
    bool is_invalid() const { return m_invalid || !m_root.m_closed; }
    // Why the last Parse failed, for the user; empty when it did not fail or only ended early.
    const std::string& error() const { return m_error; }

    // The declaration line, then the tree, in one write; a null file writes nothing. False when the
    // file refused the bytes (a full disk, a file-size limit) or is null.
    bool Write(ITWFileReadWrite* file) const;

private:
    template <typename ReadBlock>
    void parseBlocks(ReadBlock read);

    void fail(std::string why);

    Element m_root;
    bool m_invalid = false;
    std::string m_error;
};

}  // namespace kaze::XML
