// Fuzz entry point over the RTMP library's byte parsers and command decoding.
#include <cstddef>
#include <cstdint>

#include "rtmp/qb_command.h"
#include "rtmp/qb_simple_parser.h"

namespace {

// The transport's own walk over a received command: name, transaction id, skips, info strings.
void SimpleWalk(const uint8_t* data, int size) {
    QBSimpleParser p(data, size);
    GlintString name;
    long trx = 0;
    double d = 0;
    p.GetAnonymousString(name);
    p.GetAnonymousNumber(trx);
    p.GetAnonymousNull();
    for (int guard = 0; guard < 4096 && !p.Parser().HasError() && !p.Parser().AtEnd(); ++guard) {
        if (p.GetAnonymousString(name) || p.GetAnonymousDouble(d) || p.GetAnonymousNull()) continue;
        p.skipVar();
    }
}

// Every value read back must write out again without fault.
void ReadAndRewrite(const uint8_t* data, int size) {
    QBCSerializer r(data, size);
    QBCSerializer w;
    for (int guard = 0; guard < 4096 && !r.HasError() && !r.AtEnd(); ++guard) {
        QBData v;
        GlintStringPtr name;
        if (guard % 2) r.GetVar(&v, name, false);
        else r.GetVar(&v, false);
        w.PutVar(&v, name, false);
    }
    QBCSerializer s(data, size);
    while (!s.HasError() && !s.AtEnd()) s.skipVar();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    int n = static_cast<int>(size > 1 << 20 ? 1 << 20 : size) - 1;
    const uint8_t* body = data + 1;
    switch (data[0] % 4) {
        case 0: SimpleWalk(body, n); break;
        case 1: ReadAndRewrite(body, n); break;
        case 2: {
            QBCommand cmd(data[0] & 4 ? 18 : 20, body, n);
            QBMessage* reply = cmd.getCommandResponse();  // re-encode what was decoded
            delete reply;
            for (size_t i = 0; i < cmd.getArgCount(); ++i) {
                QBData text;
                cmd.getArg(static_cast<int>(i)).toString(text);
            }
            break;
        }
        case 3: {
            QBControl ctl(static_cast<unsigned char>(data[0] >> 2), body, n);
            while (!ctl.HasError()) ctl.GetDWord();
            QBDataParser p(body, n);
            int len = 0;
            while (!p.HasError()) {
                p.GetTag(len);
                delete[] p.GetString(data[0] & 8 ? 12 : 2);
                p.GetData(len, false);
            }
            break;
        }
    }
    return 0;
}
