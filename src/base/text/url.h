// URL: an allocation-free splitter of scheme "://" authority path "?" query, and percent-decoding.
//
// Contract
// - strparser and wstrparser point into the caller's text, which must outlive them; stringparser
//   keeps a pointer to the caller's std::string and offsets into it. Nothing is copied or validated.
// - Parts never include their separators. A missing part has length 0 (strparser/wstrparser parts
//   then point at the start of the text).
// - User information ("user:pass@" before the host) is split off into m_userinfo, so host and port
//   are right; print() and operator<< never write it, and they print the values of credential query
//   keys (user, response, password, ...) as "***", so a logged URL never shows a secret.
// - strparser and wstrparser need "://" after the first ":"; without it every part stays empty.
//   stringparser then reads the whole text as authority, path and query.
// - No locks; an object is used by one thread at a time.
#pragma once

#include <ostream>
#include <string>

namespace URL {

namespace detail {

template <typename T>
struct part {
    const T* ptr;
    unsigned long len;
};

template <typename T>
class range_parser {
public:
    range_parser(const T* text, unsigned long length);
    explicit range_parser(const T* text);

    bool scheme(const T* name) const;
    void init();
    void http(const T* from);
    void file(const T* from);
    const T* strchr(const T* from, T c) const;
    const T* strpbrk(const T* from, const T* set) const;

    const T* m_begin;
    const T* m_end;
    part<T> m_scheme, m_host, m_port, m_path, m_query;
    part<T> m_userinfo;

protected:
    void reset();
};

extern template class range_parser<char>;
extern template class range_parser<wchar_t>;

}  // namespace detail

class strparser : public detail::range_parser<char> {
public:
    explicit strparser(const char* text) : range_parser(text) {}
    strparser(const char* text, unsigned long length) : range_parser(text, length) {}
    void print(std::ostream& out) const;
};

class wstrparser : public detail::range_parser<wchar_t> {
public:
    explicit wstrparser(const wchar_t* text) : range_parser(text) {}
    wstrparser(const wchar_t* text, unsigned long length) : range_parser(text, length) {}
    using range_parser::scheme;
    std::wstring scheme() const { return std::wstring(m_scheme.ptr, m_scheme.len); }
};

class stringparser {
public:
    struct part {
        unsigned long offset;
        unsigned long len;
    };

    explicit stringparser(const std::string* text);

    bool scheme(const char* name) const;
    void init();
    void http(unsigned long from);
    void file(unsigned long from);
    void print(std::ostream& out) const;

    const std::string* m_text;
    part m_scheme, m_host, m_port, m_path, m_query;
    part m_userinfo;
};

std::ostream& operator<<(std::ostream& out, const strparser& url);
std::ostream& operator<<(std::ostream& out, const stringparser& url);

void unescape(const char* text, unsigned long length, std::string& out);
void unescape(const std::string& text, unsigned long offset, unsigned long length, std::string& out);
void unescape(const wchar_t* text, unsigned long length, std::wstring& out);

}  // namespace URL
