// brixds::EncoderPreviewPin: the "Preview" pin of both video encoder filters. It carries RGB32
// pictures of one chosen stream to the output preview renderer and delivers them on a thread of
// its own, so the encoding thread never runs the renderer.
//
// Contract
// - Lifetime: held by value by its filter. Its AddRef/Release are the filter's.
// - Threads: the graph's thread connects and disconnects (filter stopped); the filter's encoding
//   thread (the caller of the input pin's Receive, holding the filter lock) hands pictures over
//   and changes the picture size while running; the pin's own thread delivers. Requests to that
//   thread: 1 start serving (sent by Connect), 2 deliver the waiting picture (answered before the
//   delivery), 3 end (Disconnect, destructor). Before 1 any other code gets E_UNEXPECTED, after it
//   an unknown one E_NOTIMPL.
// - Locks, in this order: the filter lock, then the preview lock, which guards only the waiting
//   picture. The pin's thread takes only the preview lock, never the filter lock, and calls the
//   renderer with no lock held. Request 2 is sent under the preview lock; the thread answers it
//   before it takes that lock, so this cannot deadlock, and the encoding thread waits for at most
//   one delivery in progress.
// - Hand-over: at most one picture waits (waiting()), at most one is being delivered. A picture
//   left waiting at Disconnect or destruction is released.
// - Size changes: change_mediatype rebuilds the connection at a new size through the renderer's
//   IPinConnection while running; a change that fails keeps the old type, so a picture never
//   outgrows its buffer.
// - Demand: the encoders make a preview picture only while pictures_wanted() says the peer shows it.
// - The pin answers the preview pin category through IKsPropertySet.
#pragma once

#include "base/threads/sync_object.h"
#include "base/threads/thread.h"
#include "graph/pool_limits.h"
#include "video_encoders/encoder_output_pin.h"

namespace brixds {

class EncoderPreviewPin final : public EncoderOutputPin, public IKsPropertySet, public kaze::OS::Thread {
public:
    explicit EncoderPreviewPin(EncoderFilter* filter);
    ~EncoderPreviewPin() override;

    HRESULT QueryInterface(REFIID iid, void** ppv) override;
    ULONG AddRef() override { return EncoderOutputPin::AddRef(); }
    ULONG Release() override { return EncoderOutputPin::Release(); }

    // IKsPropertySet
    HRESULT Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override { return E_NOTIMPL; }
    HRESULT Get(REFGUID set, DWORD id, LPVOID instance, DWORD instanceSize, LPVOID data, DWORD dataSize,
                DWORD* returned) override;
    HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support) override;

    // Encoding thread, filter lock held, filter running: the connection at a new size.
    HRESULT change_mediatype(int width, int height);
    // Encoding thread: whether a picture still waits for the thread.
    bool waiting();
    // Encoding thread, filter lock held: whether the peer shows the pictures (graph/picture_demand.h);
    // false while unconnected.
    bool pictures_wanted() const;
    // Encoding thread: hands `picture` (one reference taken) to the thread and asks it to deliver.
    void hand_over(IMediaSample* picture);

protected:
    unsigned int ThreadProc() override;

    void build_mediatypes(bool reset) override;
    bool accepts(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& mt) const override;
    HRESULT connect_to(IPin* receiver, const AM_MEDIA_TYPE* mt) override;
    long min_buffers() const override { return kaze::DS::pool_limits::kPreviewPictures; }
    void connected_now() override;
    void disconnecting() override;

private:
    void end_thread();

    kaze::OS::Mutex m_previewLock;
    IMediaSample* m_preview_sample = nullptr;  // one reference; guarded by m_previewLock
};

}  // namespace brixds
