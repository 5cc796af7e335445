// URL splitting into scheme, host, port, path and query, and percent-decoding.
#include "base/text/url.h"

#include <cctype>
#include <cstring>
#include <cwctype>
#include <string>

#include "base/text/url_mask.h"

namespace URL {

namespace {

// Splits a URL into ranges that refer to the caller's text, without copying it. One set of
// templates computes offsets; range_parser turns them into pointers, while stringparser keeps them
// relative to a std::string, so in both cases the text must outlive the parser. Construction runs
// init, which empties the parts, finds the scheme and applies the file or the network rules to the
// rest; http and file apply one rule set again from a given position. Parts stay percent-encoded
// until unescape is called on them, and printing passes the query through mask_secrets first.
struct offsets {
    unsigned long offset = 0;
    unsigned long len = 0;
};

// Everything starts as {0, 0}, so a part that is absent reads as empty.
struct split {
    offsets scheme, userinfo, host, port, path, query;
};

// Returns end when c is missing, which lets callers compute a length by subtraction without a
// special case.
template <typename T>
unsigned long find(const T* text, unsigned long from, unsigned long end, T c) {
    for (unsigned long i = from; i < end; ++i)
        if (text[i] == c) return i;
    return end;
}

template <typename T>
T lower(T c) {
    if constexpr (sizeof(T) == 1)
        return static_cast<T>(std::tolower(static_cast<unsigned char>(c)));
    else
        return static_cast<T>(std::towlower(static_cast<wint_t>(c)));
}

// a is bounded by alen and needs no terminator, as it usually lies inside a longer text; b must
// end in zero.
template <typename T>
bool same_no_case(const T* a, unsigned long alen, const T* b) {
    unsigned long blen = 0;
    while (b[blen]) ++blen;
    if (alen != blen) return false;
    for (unsigned long i = 0; i < alen; ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// For "user:pw@host:80/a?b=1" from 0, userinfo is {0, 7}, host {8, 4}, port {13, 2}, path {16, 1}
// and query {18, 3}. The separators belong to no part, so the path lacks its leading "/" and the
// query its "?". The port is plain text and is not checked for digits.
template <typename T>
void network_rules(const T* text, unsigned long p, unsigned long end, split& s) {
    // "user:pass@" belongs to neither host nor port; only the authority (before the first "/") is searched.
    const unsigned long authority_end = find(text, p, end, T('/'));
    // Searching backwards splits at the last "@", so in "a@b@h" the userinfo is "a@b" and the host
    // is "h".
    for (unsigned long i = authority_end; i > p; --i) {
        if (text[i - 1] == T('@')) {
            s.userinfo = {p, i - 1 - p};
            p = i;
            break;
        }
    }
    s.host.offset = p;
    unsigned long stop = p;
    while (stop < end && text[stop] != T('/') && text[stop] != T(':')) ++stop;
    s.host.len = stop - p;
    if (stop == end) return;
    unsigned long slash = stop;
    if (text[stop] == T(':')) {
        slash = find(text, stop + 1, end, T('/'));
        s.port = {stop + 1, slash - stop - 1};
        if (slash == end) return;
    }
    const unsigned long question = find(text, slash + 1, end, T('?'));
    s.path = {slash + 1, question - slash - 1};
    if (question < end) s.query = {question + 1, end - question - 1};
}

template <typename T>
void file_rules(const T* text, unsigned long p, unsigned long end, split& s) {
    const unsigned long slash = find(text, p, end, T('/'));
    s.host = {p, slash - p};
    if (slash < end) s.path = {slash + 1, end - slash - 1};
}

// Returns false when there is no "://" after the first ":" (nothing set).
template <typename T>
bool split_text(const T* text, unsigned long end, split& s) {
    const unsigned long colon = find(text, 0, end, T(':'));
    // The length test comes first, so the two characters after the colon are read only if they
    // exist. It also covers a text without a colon, where colon equals end.
    if (colon + 2 >= end || text[colon + 1] != T('/') || text[colon + 2] != T('/')) return false;
    s.scheme = {0, colon};
    const unsigned long rest = colon + 3;
    // Nothing follows "://": the split succeeds with the scheme alone.
    if (rest >= end) return true;
    // Spelled out by character so that one definition serves both char and wchar_t.
    static const T kFile[] = {T('f'), T('i'), T('l'), T('e'), T(0)};
    if (same_no_case(text, colon, kFile))
        file_rules(text, rest, end, s);
    else
        network_rules(text, rest, end, s);
    return true;
}

template <typename T>
void write_part(std::ostream& out, const char* name, const T* text, unsigned long len) {
    out << name << "=\"";
    out.write(text, static_cast<std::streamsize>(len));
    out << "\" ";
}

// The query with the values of credential keys hidden: the authentication exchange puts the user
// name and the response there. Bytes are widened one to one, so everything else prints unchanged.
void write_query(std::ostream& out, const char* text, unsigned long len) {
    // The query is handed over behind a "?", as it stands in a full URL; the loop that narrows the
    // result starts at 1 to drop that character again.
    std::wstring wide(L"?");
    for (unsigned long i = 0; i < len; ++i) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(text[i])));
    const std::wstring hidden = mask_secrets(wide);
    std::string narrow;
    narrow.reserve(hidden.size());
    for (size_t i = 1; i < hidden.size(); ++i) narrow.push_back(static_cast<char>(hidden[i]));
    write_part(out, "query", narrow.data(), narrow.size());
}

// Returns -1 for anything but a hex digit. A negative char arrives as a very large value and so
// falls through to -1 as well.
int hex_value(unsigned long c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

// Decodes "%41b%zz" to "Ab%zz": 4 * 16 + 1 is "A", and an invalid triple is copied as it stands. A
// "+" is not changed. In wide text each %XX gives one character, so "%C3%A9" becomes two. out is
// cleared before text is read, so text must not lie inside out.
template <typename T, typename S>
void unescape_range(const T* text, unsigned long length, S& out) {
    out.clear();
    // Enough for the whole result: three characters become one or stay three, so the output is
    // never longer than the input.
    out.reserve(length);
    unsigned long i = 0;
    while (i < length) {
        const T c = text[i];
        if (c != T('%')) {
            out.push_back(c);
            ++i;
            continue;
        }
        if (i + 2 >= length) {  // "%" last, or followed by one last character: copied as it stands
            out.append(text + i, length - i);
            return;
        }
        const T a = text[i + 1], b = text[i + 2];
        const int high = hex_value(static_cast<unsigned long>(a)), low = hex_value(static_cast<unsigned long>(b));
        if (high >= 0 && low >= 0) {
            out.push_back(static_cast<T>(high * 16 + low));
        } else {
            out.push_back(c);
            out.push_back(a);
            out.push_back(b);
        }
        i += 3;
    }
}

}  // namespace

namespace detail {

template <typename T>
range_parser<T>::range_parser(const T* text, unsigned long length) : m_begin(text), m_end(text + length) {
    init();
}

// Null text leaves both pointers null, and init then stops after the reset.
template <typename T>
range_parser<T>::range_parser(const T* text) : m_begin(text), m_end(text) {
    if (text)
        while (*m_end) ++m_end;
    init();
}

template <typename T>
void range_parser<T>::reset() {
    // Empty parts point at the start of the text with length 0.
    m_scheme = m_host = m_port = m_path = m_query = m_userinfo = part<T>{m_begin, 0};
}

template <typename T>
bool range_parser<T>::scheme(const T* name) const {
    return name && same_no_case(m_scheme.ptr, m_scheme.len, name);
}

template <typename T>
void range_parser<T>::init() {
    reset();
    if (!m_begin) return;
    split s;
    // Without "://" the parts stay empty here, whereas stringparser goes on to read such a text as
    // a network address.
    if (!split_text(m_begin, static_cast<unsigned long>(m_end - m_begin), s)) return;
    auto set = [this](part<T>& p, const offsets& o) { p = part<T>{m_begin + o.offset, o.len}; };
    set(m_scheme, s.scheme);
    set(m_userinfo, s.userinfo);
    set(m_host, s.host);
    set(m_port, s.port);
    set(m_path, s.path);
    set(m_query, s.query);
}

// from must lie between m_begin and m_end. The scheme is kept, and parts that are not found become
// empty, because the split starts from zeroes.
template <typename T>
void range_parser<T>::http(const T* from) {
    split s;
    network_rules(m_begin, static_cast<unsigned long>(from - m_begin), static_cast<unsigned long>(m_end - m_begin), s);
    auto set = [this](part<T>& p, const offsets& o) { p = part<T>{m_begin + o.offset, o.len}; };
    set(m_userinfo, s.userinfo);
    set(m_host, s.host);
    set(m_port, s.port);
    set(m_path, s.path);
    set(m_query, s.query);
}

// Sets host and path; userinfo, port and query keep their earlier values.
template <typename T>
void range_parser<T>::file(const T* from) {
    split s;
    file_rules(m_begin, static_cast<unsigned long>(from - m_begin), static_cast<unsigned long>(m_end - m_begin), s);
    m_host = part<T>{m_begin + s.host.offset, s.host.len};
    m_path = part<T>{m_begin + s.path.offset, s.path.len};
}

// Stops at m_end instead of a terminator, so it works on a range inside a longer text. A null from
// gives null.
template <typename T>
const T* range_parser<T>::strchr(const T* from, T c) const {
    for (const T* p = from; p && p < m_end; ++p)
        if (*p == c) return p;
    return nullptr;
}

// Gives the earliest match in the text, whatever the order of the characters in set.
template <typename T>
const T* range_parser<T>::strpbrk(const T* from, const T* set) const {
    if (!set) return nullptr;
    for (const T* p = from; p && p < m_end; ++p)
        for (const T* s = set; *s; ++s)
            if (*p == *s) return p;
    return nullptr;
}

template class range_parser<char>;
template class range_parser<wchar_t>;

}  // namespace detail

// Userinfo is not among the printed parts.
void strparser::print(std::ostream& out) const {
    write_part(out, "scheme", m_scheme.ptr, m_scheme.len);
    write_part(out, "host", m_host.ptr, m_host.len);
    write_part(out, "port", m_port.ptr, m_port.len);
    write_part(out, "path", m_path.ptr, m_path.len);
    write_query(out, m_query.ptr, m_query.len);
}

// Keeps the pointer, not a copy; the offsets are not updated if the string changes later.
stringparser::stringparser(const std::string* text) : m_text(text) { init(); }

bool stringparser::scheme(const char* name) const {
    return m_text && name && same_no_case(m_text->data() + m_scheme.offset, m_scheme.len, name);
}

void stringparser::init() {
    m_scheme = m_host = m_port = m_path = m_query = m_userinfo = part{0, 0};
    if (!m_text) return;
    split s;
    if (!split_text(m_text->data(), static_cast<unsigned long>(m_text->size()), s)) {
        // Lets an address without a scheme through: "host:80/x" gives host "host", port "80" and
        // path "x".
        http(0);
        return;
    }
    auto set = [](part& p, const offsets& o) { p = part{o.offset, o.len}; };
    set(m_scheme, s.scheme);
    set(m_userinfo, s.userinfo);
    set(m_host, s.host);
    set(m_port, s.port);
    set(m_path, s.path);
    set(m_query, s.query);
}

void stringparser::http(unsigned long from) {
    // A position past the end leaves the parts as they were; one equal to the size empties those
    // set below.
    if (!m_text || from > m_text->size()) return;
    split s;
    network_rules(m_text->data(), from, static_cast<unsigned long>(m_text->size()), s);
    auto set = [](part& p, const offsets& o) { p = part{o.offset, o.len}; };
    set(m_userinfo, s.userinfo);
    set(m_host, s.host);
    set(m_port, s.port);
    set(m_path, s.path);
    set(m_query, s.query);
}

void stringparser::file(unsigned long from) {
    if (!m_text || from > m_text->size()) return;
    split s;
    file_rules(m_text->data(), from, static_cast<unsigned long>(m_text->size()), s);
    m_host = part{s.host.offset, s.host.len};
    m_path = part{s.path.offset, s.path.len};
}

void stringparser::print(std::ostream& out) const {
    // With null text init has set the offsets to 0, so adding them to "" stays valid.
    const char* text = m_text ? m_text->data() : "";
    write_part(out, "scheme", text + m_scheme.offset, m_scheme.len);
    write_part(out, "host", text + m_host.offset, m_host.len);
    write_part(out, "port", text + m_port.offset, m_port.len);
    write_part(out, "path", text + m_path.offset, m_path.len);
    write_query(out, text + m_query.offset, m_query.len);
}

std::ostream& operator<<(std::ostream& out, const strparser& url) {
    url.print(out);
    return out;
}

std::ostream& operator<<(std::ostream& out, const stringparser& url) {
    url.print(out);
    return out;
}

void unescape(const char* text, unsigned long length, std::string& out) {
    if (!text) {
        out.clear();
        return;
    }
    unescape_range(text, length, out);
}

// length is cut to what remains after offset, so an oversized value means "to the end". An offset
// beyond the text gives an empty result.
void unescape(const std::string& text, unsigned long offset, unsigned long length, std::string& out) {
    if (offset > text.size()) {
        out.clear();
        return;
    }
    const unsigned long available = static_cast<unsigned long>(text.size()) - offset;
    unescape_range(text.data() + offset, length < available ? length : available, out);
}

void unescape(const wchar_t* text, unsigned long length, std::wstring& out) {
    if (!text) {
        out.clear();
        return;
    }
    unescape_range(text, length, out);
}

}  // namespace URL
