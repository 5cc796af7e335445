// Media-type clean-up and GUID names.
#include "settings/graph_debug.h"

#include <gtest/gtest.h>

#include "graph/com.h"

namespace {

struct CountingUnknown : IUnknown {
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    ULONG refs = 1;
};

}  // namespace

// Catches: a format block or interface leaked, or the major and sub types wiped with them.
TEST(GraphDebugTest, FreeMediaTypeAndGuidNames) {
    CountingUnknown unknown;
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Video;
    type.cbFormat = 16;
    type.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(16));
    type.pUnk = &unknown;
    FreeMediaType(type);
    EXPECT_EQ(type.cbFormat, 0u);
    EXPECT_EQ(type.pbFormat, nullptr);
    EXPECT_EQ(type.pUnk, nullptr);
    EXPECT_EQ(unknown.refs, 0u);
    EXPECT_EQ(type.majortype, MEDIATYPE_Video);

    CGuidNameList names;
    EXPECT_STREQ(names[GUID{}], "GUID_NULL");
    EXPECT_STREQ(names[MEDIATYPE_Video], "Unknown GUID Name");
}
