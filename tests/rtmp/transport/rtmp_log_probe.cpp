// Helper program for rtmp_logger_test: sends one message through a chunk writer, so the test can
// run it from a made-up installation folder whose configuration switches component logs on.
#include <memory>

#include "rtmp/chunk_test_util.h"
#include "rtmp/transport/rtmp_logger.h"

int main() {
    QBChunkOutputStream out;
    Sink sink;
    out.SetCallbacks(&Sink::Write, &sink);
    std::vector<uint8_t> s1(1536, 7);
    bool attempted = false;
    delete out.WriteMessage(attempted);
    out.HandleFlowControlEvent(QBChunkOutputStream::kEventS1, s1.data(), nullptr);
    Source src;
    auto* ctx = new TChunkContext;
    ctx->SetCallbacks(&Source::Fetch, &src);
    out.Register(ctx, 10, 0);
    src.Add(9, 10, 40);
    for (int i = 0; i < 100; ++i) {
        std::unique_ptr<QBMessage> done(out.WriteMessage(attempted));
        if (!attempted) break;
    }
    return Logger::Instance()->IsOpen() ? 0 : 1;
}
