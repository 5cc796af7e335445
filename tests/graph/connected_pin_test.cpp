// The shared pin base: identity kept as its own copy, names cut to the pin-information field,
// references forwarded to the filter, and connection queries that hand out counted peers and
// independent copies of the connection type.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "graph/typed_pin.h"
#include "test_filters.h"

namespace {

using namespace graph_test;

// The least pin over the base: connect() stands in for a derived pin's connection.
class ProbePin final : public kaze::DS::TypedPin {
public:
    ProbePin(TestFilter* filter, const wchar_t* id) : TypedPin(filter, filter->m_lock, id, PINDIR_OUTPUT) {
        m_mediatypes.emplace_back(MEDIASUBTYPE_RGB32, 64, 48, 333667);
        m_mediatypes.emplace_back(MEDIASUBTYPE_YV12, 64, 48, 333667);
    }

    void connect(IPin* peer, const AM_MEDIA_TYPE& mt) {
        m_connected = peer;
        m_mt = mt;
    }
    void disconnect() {
        m_connected.reset();
        reset_connection_type();
    }

    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (iid != IID_IUnknown && iid != IID_IPin) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = static_cast<IPin*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    HRESULT Disconnect() override { return E_NOTIMPL; }
    HRESULT EndOfStream() override { return E_UNEXPECTED; }
    HRESULT BeginFlush() override { return E_UNEXPECTED; }
    HRESULT EndFlush() override { return E_UNEXPECTED; }
    HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_UNEXPECTED; }
};

struct ConnectedPinTest : ::testing::Test {
    TestFilter* filter = new TestFilter(nullptr, L"F");
    TestFilter* other = new TestFilter(nullptr, L"G");
    TestInputPin* peer = other->add_input(L"In");

    ~ConnectedPinTest() override {
        other->Release();
        filter->Release();
    }
    // The filter's count, read by a balanced AddRef/Release.
    static LONG count(IBaseFilter* u) {
        const LONG n = LONG(u->AddRef()) - 1;
        u->Release();
        return n;
    }
};

// Catches a pin that keeps the caller's id pointer (the encoder and tee pins build ids in a
// temporary buffer), a name written past the 128-character field, and an uncounted filter.
TEST_F(ConnectedPinTest, IdentityIsItsOwnAndNamesFitTheField) {
    wchar_t buffer[20];
    std::swprintf(buffer, 20, L"Output%d", 3);
    ProbePin pin(filter, buffer);
    std::wmemcpy(buffer, L"garbage", 8);

    LPWSTR id = nullptr;
    ASSERT_EQ(pin.QueryId(&id), S_OK);
    EXPECT_STREQ(id, L"Output3");
    CoTaskMemFree(id);

    pin.set_name(std::wstring(200, L'n').c_str());
    PIN_INFO info{};
    const LONG before = count(filter);
    ASSERT_EQ(pin.QueryPinInfo(&info), S_OK);
    EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(filter));
    EXPECT_EQ(count(filter), before + 1);
    EXPECT_EQ(info.dir, PINDIR_OUTPUT);
    EXPECT_EQ(std::wstring(info.achName), std::wstring(MAX_PIN_NAME - 1, L'n'));
    info.pFilter->Release();

    // Every reference on the pin is one on its filter.
    pin.AddRef();
    EXPECT_EQ(count(filter), before + 1);
    pin.Release();
    EXPECT_EQ(count(filter), before);

    EXPECT_EQ(pin.QueryId(nullptr), E_POINTER);
    EXPECT_EQ(pin.QueryPinInfo(nullptr), E_POINTER);
    EXPECT_EQ(pin.QueryDirection(nullptr), E_POINTER);
}

// Catches a connection query that reports a stale type while unconnected, hands out an uncounted
// peer, or shares the pin's own format block with the caller.
TEST_F(ConnectedPinTest, ConnectionQueriesCountThePeerAndCopyTheType) {
    ProbePin pin(filter, L"Output1");
    IPin* got = reinterpret_cast<IPin*>(0x1);
    EXPECT_EQ(pin.ConnectedTo(&got), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(got, nullptr);
    AM_MEDIA_TYPE mt;
    std::memset(&mt, 0xCD, sizeof mt);
    EXPECT_EQ(pin.ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(mt.pbFormat, nullptr);
    EXPECT_EQ(mt.cbFormat, 0u);

    const MediaType type(MEDIASUBTYPE_RGB32, 64, 48, 333667);
    pin.connect(peer, type);
    const LONG before = count(other);
    ASSERT_EQ(pin.ConnectedTo(&got), S_OK);
    EXPECT_EQ(got, static_cast<IPin*>(peer));
    EXPECT_EQ(count(other), before + 1);
    got->Release();

    ASSERT_EQ(pin.ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB32);
    ASSERT_EQ(mt.cbFormat, type.cbFormat);
    EXPECT_NE(mt.pbFormat, pin.connection_type().pbFormat);
    EXPECT_EQ(std::memcmp(mt.pbFormat, type.pbFormat, type.cbFormat), 0);
    kaze::ds_delete(mt);

    pin.disconnect();
    EXPECT_EQ(pin.ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(pin.connection_type().majortype, GUID_NULL);
    EXPECT_EQ(pin.connection_type().formattype, FORMAT_None);
}

// Catches an enumerator or default check that does not read the pin's own offered list.
TEST_F(ConnectedPinTest, OfferedTypesAreEnumeratedAndChecked) {
    ProbePin pin(filter, L"Output1");
    com_ptr<IEnumMediaTypes> e;
    ASSERT_EQ(pin.EnumMediaTypes(e.out()), S_OK);
    AM_MEDIA_TYPE* types[3] = {};
    ULONG fetched = 0;
    EXPECT_EQ(e->Next(3, types, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(types[0]->subtype, MEDIASUBTYPE_RGB32);
    EXPECT_EQ(types[1]->subtype, MEDIASUBTYPE_YV12);
    for (ULONG i = 0; i < fetched; ++i) kaze::ds_delete(types[i]);

    EXPECT_TRUE(pin.check_mediatype(MediaType(MEDIASUBTYPE_YV12, 320, 240, 0)));
    EXPECT_FALSE(pin.check_mediatype(MediaType(MEDIASUBTYPE_YUY2, 64, 48, 0)));
}

}  // namespace
