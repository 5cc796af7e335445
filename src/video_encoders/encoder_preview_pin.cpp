// The encoder preview pin: RGB32 pictures handed over one at a time and delivered on the pin's own
// thread, the preview category, and size changes while running.
#include "video_encoders/encoder_preview_pin.h"

#include "graph/check.h"
#include "graph/picture_demand.h"
#include "graph/pin_category.h"
#include "video_encoders/encoder_filter.h"
#include "video_encoders/encoder_input_pin.h"

namespace brixds {

using Hold = kaze::OS::Lock;
using kaze::OS::kInfinite;

namespace {

// Delivers preview pictures on a thread of the pin's own. The encoding thread puts one referenced
// picture into m_preview_sample through hand_over and sends a deliver request; ThreadProc empties
// that slot and passes the picture to the renderer. Connecting starts the thread and disconnecting
// joins it, so the transport it reads stays the same for its whole life. change_mediatype swaps
// the type and resizes the pool on a live connection, going back to the old type if a step fails
// after the peer has been disconnected.
constexpr unsigned kRequestStart = 1;
constexpr unsigned kRequestDeliver = 2;
constexpr unsigned kRequestEnd = 3;

}  // namespace

EncoderPreviewPin::EncoderPreviewPin(EncoderFilter* filter) : EncoderOutputPin(filter, L"Preview"), Thread(false) {
    // Called here because a virtual call from the base constructor would not reach this override.
    // Passing true also keeps build_mediatypes from reading the input of a filter that is still
    // being constructed.
    build_mediatypes(true);
}

// The thread must end while m_previewLock and the waiting picture still exist; members are
// destroyed right after this body.
EncoderPreviewPin::~EncoderPreviewPin() { end_thread(); }

HRESULT EncoderPreviewPin::QueryInterface(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (iid == IID_IKsPropertySet) {
        AddRef();
        *ppv = static_cast<IKsPropertySet*>(this);
        return S_OK;
    }
    return EncoderOutputPin::QueryInterface(iid, ppv);
}

HRESULT EncoderPreviewPin::Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD dataSize, DWORD* returned) {
    return kaze::DS::get_pin_category(PIN_CATEGORY_PREVIEW, set, id, data, dataSize, returned);
}

HRESULT EncoderPreviewPin::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
    return kaze::DS::query_pin_category_support(set, id, support);
}

void EncoderPreviewPin::build_mediatypes(bool reset) {
    m_mediatypes.clear();
    if (reset || !m_pFilter->input().connected()) {
        m_mediatypes.emplace_back(MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER), true);
        return;
    }
    const AM_MEDIA_TYPE& in = m_pFilter->input_type();
    m_mediatypes.push_back(video_type(MEDIASUBTYPE_RGB32, kaze::ds_width(in), kaze::ds_height(in), kaze::ds_framerate(in)));
}

bool EncoderPreviewPin::accepts(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& mt) const {
    return m_pFilter->check_preview(in, mt, nullptr);
}

HRESULT EncoderPreviewPin::connect_to(IPin* receiver, const AM_MEDIA_TYPE* mt) {
    EncoderSize size{};
    // The stream shown is the one the filter has chosen, so the size is looked up by
    // preview_index() and not by this pin's own position.
    const bool sized = m_pFilter->output_size(m_pFilter->preview_index(), size);
    KAZE_CHECK_TEXT(sized, "outputSize.width");
    if (!sized) return VFW_E_NO_ACCEPTABLE_TYPES;
    if (mt && !m_pFilter->check_preview(m_pFilter->input_type(), *mt, &size)) return VFW_E_TYPE_NOT_ACCEPTED;
    KAZE_CHECK_TEXT(receiver, "pReceivePin");
    return agree_connection(receiver, mt);
}

void EncoderPreviewPin::connected_now() {
    // A thread that answered its end request may still be finishing: it is joined first, so the
    // new thread is the one that receives the start request.
    Close();
    Start();
    Request(kRequestStart);
}

void EncoderPreviewPin::disconnecting() { end_thread(); }

void EncoderPreviewPin::end_thread() {
    Request(kRequestEnd);
    // Once the thread is joined, nothing but the slot can still hold a picture that was handed
    // over.
    Close();
    IMediaSample* left = nullptr;
    {
        Hold hold(m_previewLock, kInfinite);
        left = m_preview_sample;
        m_preview_sample = nullptr;
    }
    // Released after the lock is dropped, since the last Release gives the buffer back to its
    // pool. Skipping it would keep that buffer out of the pool for good.
    if (left) left->Release();
}

bool EncoderPreviewPin::pictures_wanted() const { return kaze::DS::pictures_wanted(m_connected.get()); }

bool EncoderPreviewPin::waiting() {
    Hold hold(m_previewLock, kInfinite);
    return m_preview_sample != nullptr;
}

void EncoderPreviewPin::hand_over(IMediaSample* picture) {
    Hold hold(m_previewLock, kInfinite);
    KAZE_CHECK_TEXT(!m_preview_sample, "pinPreview.m_preview_sample == 0");
    // Overwriting the slot would lose the reference to the waiting picture. The new picture is
    // dropped instead, with no reference taken, so callers ask waiting() first.
    if (m_preview_sample) return;
    picture->AddRef();
    m_preview_sample = picture;
    Request(kRequestDeliver);
}

// Runs in two phases: the first loop answers requests until start or end arrives, the second
// delivers until end arrives.
unsigned int EncoderPreviewPin::ThreadProc() {
    for (;;) {
        const unsigned code = WaitRequest();
        if (code == kRequestStart) {
            Reply(0);
            break;
        }
        // Ending before the start must not leave the owner waiting for the thread.
        if (code == kRequestEnd) {
            Reply(0);
            return 0;
        }
        Reply(unsigned(E_UNEXPECTED));
    }
    for (;;) {
        const unsigned code = WaitRequest();
        if (code == kRequestEnd) break;
        if (code != kRequestDeliver) {
            Reply(unsigned(E_NOTIMPL));
            continue;
        }
        Reply(0);
        IMediaSample* picture = nullptr;
        {
            Hold hold(m_previewLock, kInfinite);
            picture = m_preview_sample;
            // Emptied before delivery, so the next picture can be handed over while Receive is
            // still busy with this one.
            m_preview_sample = nullptr;
        }
        if (!picture) continue;
        // The transport changes only while the filter is stopped, and this thread has ended by then.
        if (IMemInputPin* transport = m_pMemInputPin.get()) transport->Receive(picture);
        picture->Release();
    }
    // Reached only between deliveries, so whoever asked for the end knows that no Receive call is
    // still running.
    Reply(0);
    return 0;
}

HRESULT EncoderPreviewPin::change_mediatype(int width, int height) {
    IPin* peer = m_connected.get();
    if (!peer || !m_pMemAllocator || !m_pMemInputPin) return VFW_E_NOT_CONNECTED;
    const kaze::DS::MediaType wanted =
        video_type(m_mt.subtype, width, height, kaze::ds_framerate(m_pFilter->input_type()));
    // The questions up to DynamicQueryAccept change nothing, so a failure there simply returns.
    // DynamicDisconnect is the first step that touches the connection.
    HRESULT hr = peer->QueryAccept(&wanted);
    if (FAILED(hr)) return hr;
    kaze::com_ptr<IPinConnection> dynamic;
    hr = peer->QueryInterface(IID_IPinConnection, reinterpret_cast<void**>(dynamic.out()));
    if (FAILED(hr)) return hr;
    if (!dynamic) return E_NOINTERFACE;
    hr = dynamic->DynamicQueryAccept(&wanted);
    if (FAILED(hr)) return hr;
    hr = dynamic->DynamicDisconnect();
    if (FAILED(hr)) return hr;

    const kaze::DS::MediaType old = m_mt;
    // A change that fails puts the old connection back, so the type never describes pictures
    // larger than the pool's buffers.
    auto restore = [&](HRESULT failure) {
        // The peer may already have accepted the new type, so it is disconnected again before the
        // old one is offered.
        dynamic->DynamicDisconnect();
        m_mt = old;
        peer->ReceiveConnection(this, &old);
        m_pMemAllocator->Commit();
        return failure;
    };
    // Set before the pool is resized, because pool_properties reads m_mt. Going from 640x480 to
    // 1280x720 in RGB32 raises the image from 1228800 to 3686400 bytes.
    m_mt = wanted;
    hr = peer->ReceiveConnection(this, &wanted);
    if (FAILED(hr)) return restore(hr);
    // An allocator refuses new properties while it is committed.
    if (FAILED(m_pMemAllocator->Decommit())) return restore(E_FAIL);

    ALLOCATOR_PROPERTIES props = pool_properties(m_pMemInputPin);
    ALLOCATOR_PROPERTIES actual{};
    hr = m_pMemAllocator->SetProperties(&props, &actual);
    if (FAILED(hr)) return restore(hr);
    if (FAILED(m_pMemInputPin->NotifyAllocator(m_pMemAllocator, FALSE))) return restore(E_FAIL);
    // The filter is running, and GetBuffer fails on a pool that is not committed.
    if (FAILED(m_pMemAllocator->Commit())) return restore(E_FAIL);
    return S_OK;
}

}  // namespace brixds
