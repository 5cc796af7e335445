// kaze::DS::SeekingForwarder: the IMediaSeeking face of an output pin whose filter does not seek
// itself; every call goes unchanged to the seeking face of the pin upstream.
//
// Contract: the derived pin answers upstream_seeking() with a counted reference taken under its
// own lock (or an empty pointer when nothing upstream seeks); the call upstream then runs without
// that lock, so a disconnection cannot free the face under the caller. With nothing upstream every
// call answers unseekable() (VFW_E_WRONG_STATE unless the pin says otherwise). Any thread.
#pragma once

#include "graph/com_ptr.h"
#include "graph/interfaces.h"
#include "graph/result_codes.h"

namespace kaze::DS {

class SeekingForwarder : public IMediaSeeking {
public:
    HRESULT GetCapabilities(DWORD* caps) override { return forward([&](IMediaSeeking* s) { return s->GetCapabilities(caps); }); }
    HRESULT CheckCapabilities(DWORD* caps) override {
        return forward([&](IMediaSeeking* s) { return s->CheckCapabilities(caps); });
    }
    HRESULT IsFormatSupported(const GUID* f) override {
        return forward([&](IMediaSeeking* s) { return s->IsFormatSupported(f); });
    }
    HRESULT QueryPreferredFormat(GUID* f) override {
        return forward([&](IMediaSeeking* s) { return s->QueryPreferredFormat(f); });
    }
    HRESULT GetTimeFormat(GUID* f) override { return forward([&](IMediaSeeking* s) { return s->GetTimeFormat(f); }); }
    HRESULT IsUsingTimeFormat(const GUID* f) override {
        return forward([&](IMediaSeeking* s) { return s->IsUsingTimeFormat(f); });
    }
    HRESULT SetTimeFormat(const GUID* f) override { return forward([&](IMediaSeeking* s) { return s->SetTimeFormat(f); }); }
    HRESULT GetDuration(LONGLONG* d) override { return forward([&](IMediaSeeking* s) { return s->GetDuration(d); }); }
    HRESULT GetStopPosition(LONGLONG* p) override {
        return forward([&](IMediaSeeking* s) { return s->GetStopPosition(p); });
    }
    HRESULT GetCurrentPosition(LONGLONG* p) override {
        return forward([&](IMediaSeeking* s) { return s->GetCurrentPosition(p); });
    }
    HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                              const GUID* sourceFormat) override {
        return forward([&](IMediaSeeking* s) { return s->ConvertTimeFormat(target, targetFormat, source, sourceFormat); });
    }
    HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override {
        return forward([&](IMediaSeeking* s) { return s->SetPositions(current, currentFlags, stop, stopFlags); });
    }
    HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override {
        return forward([&](IMediaSeeking* s) { return s->GetPositions(current, stop); });
    }
    HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override {
        return forward([&](IMediaSeeking* s) { return s->GetAvailable(earliest, latest); });
    }
    HRESULT SetRate(double rate) override { return forward([&](IMediaSeeking* s) { return s->SetRate(rate); }); }
    HRESULT GetRate(double* rate) override { return forward([&](IMediaSeeking* s) { return s->GetRate(rate); }); }
    HRESULT GetPreroll(LONGLONG* preroll) override { return forward([&](IMediaSeeking* s) { return s->GetPreroll(preroll); }); }

protected:
    virtual com_ptr<IMediaSeeking> upstream_seeking() const = 0;
    virtual HRESULT unseekable() const { return VFW_E_WRONG_STATE; }
    ~SeekingForwarder() = default;

private:
    template <class Call>
    HRESULT forward(Call call) const {
        const com_ptr<IMediaSeeking> s = upstream_seeking();
        return s ? call(s.get()) : unseekable();
    }
};

}  // namespace kaze::DS
