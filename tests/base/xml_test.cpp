// kaze::XML: exact bytes written, the reader's text rules, round trips and hostile documents.
#include "base/text/xml.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "base/files/file_system.h"
#include "common/private_test_folder.h"

using namespace kaze::XML;
namespace fs = std::filesystem;

namespace {

class XmlTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test_support::TempFolder("halvane-xml-");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::string bytesOf(const Document& doc) {
        const fs::path path = dir / "out.xml";
        std::unique_ptr<ITWFileReadWrite> f(PlatformFileManager::FileOpenNew(path.wstring()));
        EXPECT_TRUE(f);
        doc.Write(f.get());
        f.reset();
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Parses raw bytes through the platform file (as the system does) or a C stream.
    void parse(Document& doc, const std::string& bytes, bool platformFile = true) {
        const fs::path path = dir / "in.xml";
        std::ofstream(path, std::ios::binary) << bytes;
        if (platformFile) {
            std::unique_ptr<ITWFileReadOnly> f(PlatformFileManager::FileOpenReadOnly(path.wstring()));
            ASSERT_TRUE(f);
            doc.Parse(f.get());
        } else {
            FILE* f = std::fopen(path.c_str(), "rb");
            ASSERT_NE(f, nullptr);
            doc.Parse(f);
            std::fclose(f);
        }
    }

    fs::path dir;
};

// ASCII text as UTF-16 little-endian bytes.
std::string utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

}  // namespace

// The layout readers and other tools depend on: declaration, CR LF, four-space indent, no
// empty-element form, UTF-16 LE without a byte-order mark.
TEST_F(XmlTest, WritesExactBytes) {
    Element p(L"p", L"");
    p.element(L"v", L"1");
    p.element(L"e", L"");
    Document doc;
    doc.element(p);
    EXPECT_EQ(bytesOf(doc), utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
                                  "<p>\r\n"
                                  "    <v>1</v>\r\n"
                                  "    <e></e>\r\n"
                                  "</p>\r\n"));

    Document none;
    none.Write(nullptr);  // writes nothing, must not crash
}

// Characters that would make the file unreadable are escaped; everything reads back.
TEST_F(XmlTest, EscapesWhatWouldBreakTheFile) {
    Document in;
    parse(in, "<r k=\"a&amp;&lt;&quot;&gt;'&#9;&#10;z\"><v>x &amp; y</v></r>");
    ASSERT_FALSE(in.is_invalid());
    Document doc;
    doc.element(in.element());
    doc.element().element(L"t", L"a<b & \"c\" ]]> d");
    EXPECT_EQ(bytesOf(doc), utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
                                  "<r k=\"a&amp;&lt;&quot;&gt;'&#9;&#10;z\">\r\n"
                                  "    <v>x &amp; y</v>\r\n"
                                  "    <t>a&lt;b &amp; \"c\" ]]&gt; d</t>\r\n"
                                  "</r>\r\n"));
}

TEST_F(XmlTest, RoundTripOfHostileValues) {
    struct Case {
        const wchar_t* what;
        std::wstring value;
        std::wstring readBack;
    };
    const Case cases[] = {
        {L"markup", L"<profile>&amp;</profile>", L"<profile>&amp;</profile>"},
        {L"quotes and cdata end", L"say \"hi\" ]]> 'x'", L"say \"hi\" ]]> 'x'"},
        {L"control characters", std::wstring(L"a") + wchar_t(1) + L"b" + wchar_t(0x1F), L"a\uFFFDb\uFFFD"},
        {L"beyond the BMP", L"cam \U0001F600 \u00E9", L"cam \U0001F600 \u00E9"},
        {L"lone surrogate and non-characters", std::wstring(L"x") + wchar_t(0xD800) + wchar_t(0xFFFE) + wchar_t(0x110000),
         L"x\uFFFD\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        Element root(L"halvane_profile", L"");
        root.element(L"v", c.value);
        Document doc;
        doc.element(root);
        const std::string bytes = bytesOf(doc);
        Document back;
        parse(back, bytes);
        ASSERT_FALSE(back.is_invalid()) << c.what;
        EXPECT_EQ(back.element().element_value(L"v"), c.readBack) << c.what;
    }
}

// Attribute values keep tabs and line breaks across a save (a reader would turn them to blanks).
TEST_F(XmlTest, AttributeRoundTrip) {
    Document in;
    parse(in, "<r a=\"1&#9;2&#10;3&quot;&lt;\" b=\"\"></r>");
    ASSERT_FALSE(in.is_invalid());
    ASSERT_EQ(in.element().attributes().size(), 2u);
    EXPECT_EQ(in.element().attributes()[0].value, L"1\t2\n3\"<");
    Document doc;
    doc.element(in.element());
    Document back;
    parse(back, bytesOf(doc));
    ASSERT_FALSE(back.is_invalid());
    ASSERT_EQ(back.element().attributes().size(), 2u);
    EXPECT_EQ(back.element().attributes()[0].name, L"a");
    EXPECT_EQ(back.element().attributes()[0].value, L"1\t2\n3\"<");
    EXPECT_EQ(back.element().attributes()[1].value, L"");
}

TEST_F(XmlTest, ReadsTreeAndLooksUpChildren) {
    for (bool platformFile : {true, false}) {
        Document doc;
        parse(doc, "<?xml version=\"1.0\"?>\n<a>\n  <b>1</b>\n  <c>x</c>\n</a>\n", platformFile);
        ASSERT_FALSE(doc.is_invalid());
        const Element& a = doc.element();
        EXPECT_EQ(a.name(), L"a");
        ASSERT_EQ(a.elements().size(), 2u);
        EXPECT_EQ(a.elements()[0]->name(), L"b");
        EXPECT_EQ(a.elements()[1]->value(), L"x");
        EXPECT_EQ(a.element_value(L"b"), L"1");
        EXPECT_EQ(a.element_value(L"nothing"), L"");
        EXPECT_EQ(a.sub_element(L"B"), nullptr) << "names match case-sensitively";
        EXPECT_EQ(a.value(), L"") << "white space between elements is never a value";
    }
}

// The reader's text rules: white-space-only pieces are dropped, other pieces kept whole.
TEST_F(XmlTest, TextPieces) {
    struct Case {
        const char* xml;
        const wchar_t* value;
    };
    const Case cases[] = {
        {"<r><v>two\nwords</v></r>", L"twowords"},
        {"<r><v>  spaced  </v></r>", L"  spaced  "},
        {"<r><v>a &amp; b</v></r>", L"a & b"},
        {"<r><v>\n   </v></r>", L""},
        {"<r><v><![CDATA[<x>]]></v></r>", L"<x>"},
    };
    for (const auto& c : cases) {
        Document doc;
        parse(doc, c.xml);
        ASSERT_FALSE(doc.is_invalid()) << c.xml;
        EXPECT_EQ(doc.element().element_value(L"v"), c.value) << c.xml;
    }
    // UTF-16 input with a byte-order mark, as the system writes its own files.
    Document doc;
    parse(doc, std::string("\xFF\xFE", 2) + utf16("<r><v>ok</v></r>"));
    ASSERT_FALSE(doc.is_invalid());
    EXPECT_EQ(doc.element().element_value(L"v"), L"ok");
}

// Broken documents are reported, never thrown, and keep what was read.
TEST_F(XmlTest, InvalidDocuments) {
    struct Case {
        const char* what;
        std::string xml;
    };
    const Case cases[] = {
        {"ends before the root end tag", "<a><b>1</b>"},
        {"mismatched tags", "<a><b></a>"},
        {"empty file", ""},
        {"text only", "hello"},
        {"second root", "<a></a><b></b>"},
        {"nesting too deep", [] {
             std::string s;
             for (int i = 0; i <= kMaxDepth + 1; ++i) s += "<n>";
             for (int i = 0; i <= kMaxDepth + 1; ++i) s += "</n>";
             return s;
         }()},
    };
    for (const auto& c : cases) {
        Document doc;
        parse(doc, c.xml);
        EXPECT_TRUE(doc.is_invalid()) << c.what;
    }
    Document partial;
    parse(partial, "<a><b>1</b>");
    EXPECT_EQ(partial.element().element_value(L"b"), L"1");

    std::string deepest;
    for (int i = 0; i <= kMaxDepth; ++i) deepest += "<n>";
    for (int i = 0; i <= kMaxDepth; ++i) deepest += "</n>";
    Document ok;
    parse(ok, deepest);
    EXPECT_FALSE(ok.is_invalid()) << "exactly the allowed depth parses";
}

// Documents past the size or node limits are refused with a reason, before they take the
// process's memory; a 16 MiB attribute under the limits reads whole.
TEST_F(XmlTest, LimitsAndLongValues) {
    struct Case {
        const char* what;
        std::string xml;
        const char* error;
    };
    const auto repeat = [](const std::string& piece, size_t n) {
        std::string s;
        s.reserve(piece.size() * n);
        for (size_t i = 0; i < n; ++i) s += piece;
        return s;
    };
    const Case cases[] = {
        {"over the size limit", "<a>" + std::string(kMaxDocumentBytes, ' ') + "</a>", "larger than"},
        {"too many elements", "<a>" + repeat("<b/>", kMaxNodes) + "</a>", "too many elements"},
        {"too many attributes", "<a" + [&] {
             std::string s;
             for (size_t i = 0; i < kMaxNodes; ++i) s += " a" + std::to_string(i) + "=\"\"";
             return s;
         }() + "/>", "too many elements"},
        {"not well-formed", "<a>\n<b></a>", "line 2"},
    };
    for (const auto& c : cases) {
        Document doc;
        parse(doc, c.xml);
        EXPECT_TRUE(doc.is_invalid()) << c.what;
        EXPECT_NE(doc.error().find(c.error), std::string::npos) << c.what << ": " << doc.error();
    }

    Document most;
    parse(most, "<a>" + repeat("<b/>", kMaxNodes - 1) + "</a>");
    EXPECT_FALSE(most.is_invalid()) << most.error();
    EXPECT_EQ(most.element().elements().size(), kMaxNodes - 1);

    Document big;
    parse(big, "<r a=\"" + std::string(size_t{16} << 20, 'x') + "\"/>");
    ASSERT_FALSE(big.is_invalid()) << big.error();
    ASSERT_EQ(big.element().attributes().size(), 1u);
    EXPECT_EQ(big.element().attributes()[0].value.size(), size_t{16} << 20);
    EXPECT_EQ(big.error(), "");
}

// A profile from elsewhere must not make the reader load a local file, nor blow up memory.
TEST_F(XmlTest, EntitiesCannotReachOutside) {
    const fs::path secret = dir / "secret.txt";
    std::ofstream(secret) << "SECRET";
    Document doc;
    parse(doc, "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + secret.string() + "\">]><r><v>a&x;b</v></r>");
    EXPECT_EQ(doc.element().element_value(L"v").find(L"SECRET"), std::wstring::npos);

    std::string lol = "<!DOCTYPE r [<!ENTITY l0 \"lollollollollollollollollollol\">";
    for (int i = 1; i <= 9; ++i) {
        lol += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) lol += "&l" + std::to_string(i - 1) + ";";
        lol += "\">";
    }
    lol += "]><r>&l9;</r>";
    Document bomb;
    parse(bomb, lol);
    EXPECT_TRUE(bomb.is_invalid()) << "entity expansion is cut off by the parser's amplification limit";
}

TEST(XmlElement, CopiesAreDeep) {
    Element a(L"a", L"");
    Element* b = a.element(L"b", L"1");
    b->element(L"c", L"2");
    EXPECT_EQ(a.element(a), &a) << "appending an element to itself changes nothing";
    EXPECT_EQ(a.elements().size(), 1u);

    Element copy(a);
    a.sub_element(L"b")->element(L"late", L"");
    ASSERT_EQ(copy.elements().size(), 1u);
    EXPECT_EQ(copy.elements()[0]->elements().size(), 1u);

    Element holder(L"h", L"");
    holder.element(copy);
    holder.element(copy);
    EXPECT_EQ(holder.elements().size(), 2u);
    EXPECT_NE(holder.elements()[0], holder.elements()[1]);
    EXPECT_EQ(holder.elements()[1]->sub_element(L"b")->element_value(L"c"), L"2");

    // Assigning an element from inside its own tree must not free what it copies.
    Element self(L"s", L"");
    self.element(L"inner", L"v")->element(L"deep", L"d");
    self = *self.sub_element(L"inner");
    EXPECT_EQ(self.name(), L"inner");
    EXPECT_EQ(self.element_value(L"deep"), L"d");
}
