// A small transform over the skeleton for its tests: accepts RGB32 video, copies the frame and adds
// 1000 to the 32-bit number at its start, counts its calls and keeps four bytes of settings.
#pragma once

#include <atomic>
#include <cstring>

#include "filters/transform_filter.h"
#include "filters/video_frame.h"
#include "common/memory_stream.h"
#include "common/sample_pool.h"

namespace filters_test {

inline constexpr GUID IID_ITestSetting = kaze::guid_from_string("5E77A0B1-0000-4000-8000-00000000AA01");
inline constexpr GUID CLSID_TestTransform = kaze::guid_from_string("5E77A0B1-0000-4000-8000-00000000AA02");
inline constexpr GUID CLSID_TestTransformPage = kaze::guid_from_string("5E77A0B1-0000-4000-8000-00000000AA03");

struct ITestSetting : IUnknown {
    virtual HRESULT get_value(int* v) = 0;
    virtual HRESULT set_value(int v) = 0;
};

}  // namespace filters_test

KAZE_INTERFACE_ID(filters_test::ITestSetting, filters_test::IID_ITestSetting);

namespace filters_test {

class AddThousand final : public brixds::TransformFilter, public ITestSetting {
public:
    AddThousand(long* counter, IUnknown* outer) : TransformFilter(counter, outer) {}

    // Both bases bring in IUnknown, so these three overrides send calls made through ITestSetting
    // to the same reference count and identity as the filter's own interfaces.
    HRESULT QueryInterface(REFIID iid, void** ppv) override { return TransformFilter::QueryInterface(iid, ppv); }
    ULONG AddRef() override { return TransformFilter::AddRef(); }
    ULONG Release() override { return TransformFilter::Release(); }

    HRESULT get_value(int* v) override {
        if (!v) return E_POINTER;
        kaze::OS::Lock hold(lock(), kaze::OS::kInfinite);
        *v = m_value;
        return S_OK;
    }
    HRESULT set_value(int v) override {
        // std::exchange stores v and yields the old value, so the lambda reports whether anything
        // changed: 0 to 3 gives true, 3 to 3 gives false. change_settings may refuse instead, as
        // it does with a connected output.
        return change_settings([&] { return std::exchange(m_value, v) != v; });
    }

    // Counts each entry into process, including calls that then return E_FAIL.
    std::atomic<int> processed{0};

protected:
    const GUID& class_id() const override { return CLSID_TestTransform; }
    const GUID& property_page_id() const override { return CLSID_TestTransformPage; }
    void input_types(std::vector<kaze::DS::MediaType>& list) const override {
        brixds::video::add_video_types(list, {MEDIASUBTYPE_RGB32});
    }
    bool check_transform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) const override {
        // Only the subtype is compared, so RGB24 is offered by output_types yet refused here
        // against an RGB32 input.
        return in.subtype == out.subtype;
    }
    HRESULT process(const brixds::Frame& in, const brixds::Frame& out) override {
        ++processed;
        // Copies no more than the input holds or the output type needs. A 4x2 RGB32 frame needs 32
        // bytes; with a 16-byte output buffer the next line fails before anything is written.
        const std::size_t n = std::min(in.capacity, kaze::ds_sample_size(out.type));
        if (n < 4 || out.capacity < n) return E_FAIL;
        std::memcpy(out.data, in.data, n);
        std::uint32_t number;
        // Going through memcpy avoids alignment and aliasing trouble, and the unsigned addition
        // wraps on overflow.
        std::memcpy(&number, out.data, 4);
        number += 1000;
        std::memcpy(out.data, &number, 4);
        return S_OK;
    }
    // A reconnection from the current upstream pin is reported as a changed format.
    HRESULT receive_same_peer(const AM_MEDIA_TYPE&) override {
        notify_graph(0x8005, LONG_PTR(this), 0);
        return VFW_E_ALREADY_CONNECTED;
    }
    // While unconnected the output also offers 24-bit frames.
    void output_types(std::vector<kaze::DS::MediaType>& list) const override {
        list = input().types();
        brixds::video::add_video_types(list, {MEDIASUBTYPE_RGB24});
    }
    void* custom_interface(REFIID iid) override {
        // The cast moves the pointer to the ITestSetting base; a plain this would lead callers to
        // the wrong vtable.
        return iid == IID_ITestSetting ? static_cast<ITestSetting*>(this) : nullptr;
    }
    // Must match the number of bytes that save_settings writes and load_settings reads.
    ULONG settings_size() const override { return 4; }
    void save_settings(BYTE* b) const override {
        // Lowest byte first on any machine: 0x01020304 is stored as 4, 3, 2, 1. The unsigned cast
        // keeps negative values well defined.
        for (int i = 0; i < 4; ++i) b[i] = BYTE(std::uint32_t(m_value) >> (8 * i));
    }
    void load_settings(const BYTE* b) override {
        // Each byte is widened before shifting, so a top byte of 0x80 or more does not overflow a
        // signed int.
        m_value = int(std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24);
    }

private:
    int m_value = 0;
};

using test_support::LoosePool;
using test_support::MemoryStream;

}  // namespace filters_test
