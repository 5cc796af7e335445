// What the two 4:2:0 filters share, run on both: the format-changed event of a reconnection, the
// sizes they refuse, the selected format and its saved block.
#include "filters/yuv12.h"
#include "filters/yuv12_conversion.h"

#include "video_rig.h"

namespace {

using namespace filters_test;

struct Kind {
    const char* name;
    HRESULT (*create)(long*, IUnknown*, const GUID&, void**);
    GUID iid;     // of the custom interface
    GUID input;   // a subtype the input takes
    GUID first;   // the format selected at construction
    GUID other;   // another format set_format takes
};

const Kind kKinds[] = {
    {"Yv12Converter", brixds::CreateInstanceYUV12, brixds::IID_IYUV12, MEDIASUBTYPE_YUY2, MEDIASUBTYPE_YV12,
     MEDIASUBTYPE_I420},
    {"Conversion", brixds::CreateInstanceYUV12Conversion, brixds::IID_IYUV12Conversion, MEDIASUBTYPE_YV12,
     MEDIASUBTYPE_RGB24, MEDIASUBTYPE_I420},
};

class FormatFilters : public ::testing::TestWithParam<Kind> {
protected:
    com_ptr<IBaseFilter> make() {
        com_ptr<IBaseFilter> f;
        EXPECT_EQ(GetParam().create(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(f.out())), S_OK);
        return f;
    }
};

// Catches: an upstream reconnection that silently takes a new format, raises no event, or raises
// it more than once or with the wrong parameters.
TEST_P(FormatFilters, ReconnectionFromTheSamePeerRaisesOneFormatChangedEvent) {
    VideoRig rig(make());
    const kaze::DS::MediaType type(GetParam().input, 320, 240, 400000);
    ASSERT_EQ(rig.connect(type), S_OK);
    const kaze::DS::MediaType bigger(GetParam().input, 640, 480, 400000);
    EXPECT_EQ(rig.in->ReceiveConnection(rig.src->out(), &bigger), VFW_E_ALREADY_CONNECTED);

    com_ptr<IMediaEvent> events;
    ASSERT_EQ(rig.graph.QueryInterface(events), S_OK);
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 1;
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
    EXPECT_EQ(code, 0x8005);
    EXPECT_EQ(p1, LONG_PTR(rig.filter.get()));
    EXPECT_EQ(p2, 0);
    events->FreeEventParams(code, p1, p2);
    EXPECT_NE(events->GetEvent(&code, &p1, &p2, 0), S_OK);
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(rig.in->ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(kaze::ds_width(mt), 320);
    kaze::ds_delete(mt);
}

// Catches: frames whose chroma pairs would reach past a row or the frame, or types without a
// usable size, accepted on either pin.
TEST_P(FormatFilters, RefusesOddAndUnusableSizes) {
    VideoRig rig(make());
    const GUID sub = GetParam().input;
    kaze::DS::MediaType shortBlock(sub, 320, 240, 0);
    shortBlock.cbFormat = 80;
    const kaze::DS::MediaType refused[] = {
        kaze::DS::MediaType(sub, 321, 240, 0), kaze::DS::MediaType(sub, 320, 239, 0),
        kaze::DS::MediaType(sub, 0, 240, 0), kaze::DS::MediaType(sub, 320, 0, 0), shortBlock};
    for (const auto& t : refused) EXPECT_EQ(rig.in->QueryAccept(&t), S_FALSE) << kaze::ds_width(t) << "x" << kaze::ds_height(t);
    shortBlock.cbFormat = sizeof(VIDEOINFOHEADER);
    const kaze::DS::MediaType even(sub, 320, 240, 0);
    EXPECT_EQ(rig.in->QueryAccept(&even), S_OK);
    EXPECT_EQ(rig.connect(kaze::DS::MediaType(sub, 322, 241, 0)), VFW_E_TYPE_NOT_ACCEPTED);
}

// Catches: a format changed under a connected output, a no-change marking the filter dirty, and a
// saved block that is not the GUID's 16 bytes in their stored order.
TEST_P(FormatFilters, SelectedFormatAndItsSavedBlock) {
    VideoRig rig(make());
    com_ptr<brixds::IFormatSelection> yuv;
    ASSERT_EQ(rig.filter->QueryInterface(GetParam().iid, reinterpret_cast<void**>(yuv.out())), S_OK);
    com_ptr<IPersistStream> persist;
    ASSERT_EQ(rig.filter.QueryInterface(persist), S_OK);
    GUID g{};
    ASSERT_EQ(yuv->get_input_format(&g), S_OK);
    EXPECT_EQ(g, GUID_NULL);
    ASSERT_EQ(yuv->get_format(&g), S_OK);
    EXPECT_EQ(g, GetParam().first);
    EXPECT_EQ(yuv->set_format(GetParam().first), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    EXPECT_EQ(yuv->set_format(GetParam().other), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_OK);

    MemoryStream stream;
    ASSERT_EQ(persist->Save(&stream, TRUE), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    const GUID& other = GetParam().other;
    const BYTE want[16] = {BYTE(other.Data1), BYTE(other.Data1 >> 8), BYTE(other.Data1 >> 16), BYTE(other.Data1 >> 24),
                           BYTE(other.Data2), BYTE(other.Data2 >> 8), BYTE(other.Data3), BYTE(other.Data3 >> 8),
                           other.Data4[0], other.Data4[1], other.Data4[2], other.Data4[3],
                           other.Data4[4], other.Data4[5], other.Data4[6], other.Data4[7]};
    EXPECT_EQ(stream.bytes, std::vector<BYTE>(want, want + 16));
    ULARGE_INTEGER size{};
    ASSERT_EQ(persist->GetSizeMax(&size), S_OK);
    EXPECT_EQ(size.QuadPart, 16u);

    ASSERT_EQ(rig.connect(kaze::DS::MediaType(GetParam().input, 320, 240, 400000)), S_OK);
    ASSERT_EQ(yuv->get_input_format(&g), S_OK);
    EXPECT_EQ(g, GetParam().input);
    EXPECT_EQ(yuv->set_format(GetParam().first), E_UNEXPECTED);
    ASSERT_EQ(yuv->get_format(&g), S_OK);
    EXPECT_EQ(g, other);

    // Loading puts the saved format back and leaves the filter dirty.
    rig.out->Disconnect();
    ASSERT_EQ(yuv->set_format(GetParam().first), S_OK);
    ASSERT_EQ(persist->Load(&stream), S_OK);
    ASSERT_EQ(yuv->get_format(&g), S_OK);
    EXPECT_EQ(g, other);
    EXPECT_EQ(persist->IsDirty(), S_OK);
    rig.sink->in->Disconnect();
}

INSTANTIATE_TEST_SUITE_P(Both, FormatFilters, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

}  // namespace
