// Info objects and the server version, read by key name with bounded skipping.
#include "rtmp/messages/info_object.h"

#include <cstring>

namespace {

bool IsObjectMarker(uint8_t m) { return m == 3 || m == 8; }

// Consumes the object or ECMA array marker (and an array's count).
bool OpenObject(QBSimpleParser& p) {
    QBDataParser& d = p.Parser();
    if (d.AtEnd() || !IsObjectMarker(d.PeekByte())) return false;
    if (d.GetByte() == 8) d.GetDWord();
    return !d.HasError();
}

// Calls visit(key, length) for every property until the end marker; visit consumes the value.
// Keys are compared with their length, so a zero byte inside a key never makes it match.
template <class Visit>
void ForEachProperty(QBSimpleParser& p, Visit visit) {
    QBDataParser& d = p.Parser();
    while (!d.HasError() && !d.AtEnd()) {
        int len = 0;
        const char* key = d.GetTmpString(len, 2);
        if (d.HasError()) return;
        if (len == 0 && d.PeekByte() == 9) {
            d.GetByte();
            return;
        }
        visit(key, len);
    }
}

bool KeyIs(const char* key, int len, const char* name) {
    return static_cast<size_t>(len) == std::strlen(name) && std::memcmp(key, name, static_cast<size_t>(len)) == 0;
}

// A string value; a value of another kind is passed over and leaves the field as it was.
void ReadString(QBSimpleParser& p, GlintString& out) {
    GlintString value;
    if (!p.GetAnonymousString(value)) p.skipVar();
    else if (!p.Parser().HasError()) out = value;  // a string cut short is no value
}

}  // namespace

bool ReadServerVersion(QBSimpleParser& p, GlintString& version) {
    if (!OpenObject(p)) return false;
    ForEachProperty(p, [&](const char* key, int len) {
        if (KeyIs(key, len, "fmsVer")) ReadString(p, version);
        else p.skipVar();
    });
    return true;
}

bool ReadInfoObject(QBSimpleParser& p, TInfoObject& out) {
    p.GetAnonymousNull();
    if (!OpenObject(p)) return false;
    out.found = true;
    double exCode = 0;
    GlintString redirect;
    ForEachProperty(p, [&](const char* key, int len) {
        if (KeyIs(key, len, "level")) ReadString(p, out.level);
        else if (KeyIs(key, len, "code")) ReadString(p, out.code);
        else if (KeyIs(key, len, "description")) ReadString(p, out.description);
        else if (KeyIs(key, len, "details")) ReadString(p, out.details);
        else if (KeyIs(key, len, "ex")) {
            if (!OpenObject(p)) {
                p.skipVar();
                return;
            }
            ForEachProperty(p, [&](const char* k, int n) {
                double d;
                if (KeyIs(k, n, "code") && p.GetAnonymousDouble(d)) exCode = d;
                else if (KeyIs(k, n, "redirect")) ReadString(p, redirect);
                else p.skipVar();
            });
        } else {
            p.skipVar();
        }
    });
    if (exCode == 302 && !redirect.IsEmpty()) out.redirect = redirect;
    return true;
}
