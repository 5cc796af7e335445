// Object model: com_ptr reference handling and identity, the COM shims, result codes, identifiers.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "common/private_test_folder.h"
#include "graph/com_ptr.h"
#include "graph/interfaces.h"

namespace {

// Checks how kaze::com_ptr counts and compares references, using a small object with two
// interfaces, then the interlocked, allocation and creation shims, the sign of result codes and
// the bytes of identifiers. Each TwoFaced starts with one reference that belongs to the test,
// which gives it back by hand while the smart pointers add and drop their own. Its count can be
// read while it lives, and a flag in the test's frame tells afterwards whether it was deleted. The
// log text is read afresh on each call and depends on g_stateHome being set.
std::string crash_log() {
    std::ifstream in(test_support::g_stateHome + "/Velkor/Halvane 3.1/crash.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The two ids share their first ten bytes and differ only in the last six, so a comparison that
// stops early would mix up the faces.
constexpr GUID IID_IFaceA = kaze::guid_from_string("11111111-2222-3333-4444-555555555555");
constexpr GUID IID_IFaceB = kaze::guid_from_string("11111111-2222-3333-4444-666666666666");

struct IFaceA : IUnknown {
    virtual int a() = 0;
};
struct IFaceB : IUnknown {
    virtual int b() = 0;
};

}  // namespace

// The unnamed namespace is closed around these two lines so that the macros expand at global
// scope, where its types can still be named.
KAZE_INTERFACE_ID(IFaceA, IID_IFaceA);
KAZE_INTERFACE_ID(IFaceB, IID_IFaceB);

namespace {

// Two faces; IUnknown is always the IFaceA face. Counts live outside so a test can see the end.
class TwoFaced final : public IFaceA, public IFaceB {
public:
    // The flag is kept by reference and written during the last Release, so it must outlive the
    // object.
    explicit TwoFaced(bool& destroyed) : m_destroyed(destroyed) {}
    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        // Both bases bring their own IUnknown at different addresses. Answering IID_IUnknown with
        // the IFaceA one every time gives the object a single address by which two faces can be
        // recognised as the same object.
        if (iid == IID_IUnknown || iid == IID_IFaceA)
            *ppv = static_cast<IFaceA*>(this);
        else if (iid == IID_IFaceB)
            *ppv = static_cast<IFaceB*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        // Counted only once a face was handed out; the refusal above returns null and leaves the
        // count alone.
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ULONG(InterlockedIncrement(&m_refs)); }
    ULONG Release() override {
        // The new count is kept in a local because m_refs is gone after delete this. The flag is
        // set before the delete for the same reason.
        const LONG n = InterlockedDecrement(&m_refs);
        if (n == 0) {
            m_destroyed = true;
            delete this;
        }
        return ULONG(n);
    }
    int a() override { return 1; }
    int b() override { return 2; }
    LONG refs() const { return m_refs; }

private:
    LONG m_refs = 1;
    bool& m_destroyed;
};

TEST(ComPtr, SelfAssignmentKeepsTheCount) {
    bool destroyed = false;
    auto* obj = new TwoFaced(destroyed);
    {
        kaze::com_ptr<IFaceA> p;
        p = static_cast<IFaceA*>(obj);
        // One creation reference plus the one p holds.
        EXPECT_EQ(obj->refs(), 2);
        p = static_cast<IFaceA*>(obj);  // same pointer: nothing happens
        EXPECT_EQ(obj->refs(), 2);
        auto& alias = p;
        p = alias;  // the same through the smart-pointer form
        EXPECT_EQ(obj->refs(), 2);
    }
    EXPECT_EQ(obj->refs(), 1);
    obj->Release();
    EXPECT_TRUE(destroyed);
}

// Catches a release-before-add-ref order: assigning another face of an object whose only reference
// is the one being replaced must not destroy it in between.
TEST(ComPtr, CrossFaceAssignmentNeverDropsTheObject) {
    bool destroyed = false;
    auto* obj = new TwoFaced(destroyed);
    kaze::com_ptr<IUnknown> p;
    // The cast goes through IFaceA because a direct conversion to IUnknown would be ambiguous
    // between the two bases.
    p = static_cast<IUnknown*>(static_cast<IFaceA*>(obj));
    obj->Release();  // p now holds the only reference
    ASSERT_EQ(obj->refs(), 1);
    // This face has another address, so a same-pointer shortcut does not apply. Adding first takes
    // the count 1, 2, 1; releasing first would reach 0 and delete the object.
    p = static_cast<IUnknown*>(static_cast<IFaceB*>(obj));
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(obj->refs(), 1);
    kaze::com_ptr<IUnknown> q = p;
    p = q;  // assigning what is already held, by way of another smart pointer
    EXPECT_FALSE(destroyed);
    q.reset();
    p.reset();
    EXPECT_TRUE(destroyed);
}

TEST(ComPtr, IdentityComparisonAcrossFaces) {
    bool d1 = false, d2 = false;
    auto* one = new TwoFaced(d1);
    auto* two = new TwoFaced(d2);
    kaze::com_ptr<IFaceA> a1(static_cast<IFaceA*>(one));
    kaze::com_ptr<IFaceB> b1(static_cast<IFaceB*>(one));
    kaze::com_ptr<IFaceB> b2(static_cast<IFaceB*>(two));
    kaze::com_ptr<IFaceA> empty;

    // The raw addresses of the two faces differ, so equality has to come from the shared IUnknown,
    // not from comparing pointers.
    EXPECT_TRUE(a1 == b1.get());
    EXPECT_TRUE(a1 == b1);
    EXPECT_FALSE(a1 == b2);
    EXPECT_FALSE(a1 == static_cast<IFaceB*>(nullptr));
    EXPECT_FALSE(empty == b1);
    EXPECT_TRUE(empty == static_cast<IFaceA*>(nullptr));
    // The temporary IUnknown references are all given back.
    EXPECT_EQ(one->refs(), 3);
    EXPECT_EQ(two->refs(), 2);
    // From here the smart pointers own the objects. They are destroyed before d1 and d2, which
    // were declared first, so the final Release still has a flag to write to.
    one->Release();
    two->Release();
}

TEST(ComPtr, QueryInterfaceEmptiesTheTargetFirst) {
    bool destroyed = false;
    auto* obj = new TwoFaced(destroyed);
    kaze::com_ptr<IFaceA> a(static_cast<IFaceA*>(obj));
    // Leaves a as the only owner; obj stays usable as a plain pointer while a lives.
    obj->Release();
    kaze::com_ptr<IFaceB> b;
    ASSERT_EQ(a.QueryInterface(b), S_OK);
    EXPECT_EQ(b->b(), 2);
    EXPECT_EQ(obj->refs(), 2);

    kaze::com_ptr<IMediaSample> none;
    EXPECT_EQ(a.QueryInterface(none), E_NOINTERFACE);
    EXPECT_EQ(none.get(), nullptr);

    ASSERT_EQ(a.QueryInterface(b), S_OK);  // the earlier reference is released, not leaked
    EXPECT_EQ(obj->refs(), 2);
}

// Dereferencing an empty pointer is the caller's fault, but it is reported before it happens.
TEST(ComPtr, EmptyDereferenceIsReported) {
    ASSERT_FALSE(test_support::g_stateHome.empty());
    kaze::com_ptr<IFaceA> empty;
    // Calling the operator by name yields the pointer without going through it, so the null result
    // can be examined.
    EXPECT_EQ(empty.operator->(), nullptr);
    EXPECT_NE(crash_log().find("Condition=m_p != 0\n"), std::string::npos) << crash_log();
}

TEST(ComShims, InterlockedNullAndValues) {
    EXPECT_EQ(InterlockedIncrement(nullptr), -1);
    EXPECT_EQ(InterlockedDecrement(nullptr), -1);
    LONG v = 0;
    EXPECT_EQ(InterlockedIncrement(&v), 1);
    EXPECT_EQ(InterlockedIncrement(&v), 2);
    EXPECT_EQ(InterlockedDecrement(&v), 1);
    EXPECT_EQ(InterlockedDecrement(&v), 0);
    // A count below zero gives the same -1 as a null pointer does, so the value alone does not
    // tell the two apart.
    EXPECT_EQ(InterlockedDecrement(&v), -1);
}

TEST(ComShims, InterlockedIsAtomicAcrossThreads) {
    LONG v = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Each pass adds two and takes one, a net gain of one, so four threads end at 80000. A
            // lost update would shift that total.
            for (int i = 0; i < 20000; ++i) {
                InterlockedIncrement(&v);
                InterlockedIncrement(&v);
                InterlockedDecrement(&v);
            }
        });
    // The threads use v by reference, so all must be joined before it is read or goes out of
    // scope.
    for (auto& t : threads) t.join();
    EXPECT_EQ(v, 4 * 20000);
}

TEST(ComShims, NoClassRegistry) {
    // A recognisable non-null value, which shows below that the failing creation call leaves the
    // output untouched.
    void* out = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, &out),
              hresult(0x80000008));
    EXPECT_EQ(out, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(CoInitialize(0), E_FAIL);
    void* p = CoTaskMemAlloc(16);
    ASSERT_NE(p, nullptr);
    CoTaskMemFree(p);
    CoTaskMemFree(nullptr);
}

TEST(ResultCodes, NoStopTimeIsAFailureValue) {
    // The top bit is set, so the code is negative as a signed HRESULT and FAILED is true, whatever
    // the S in its name suggests.
    EXPECT_EQ(static_cast<std::uint32_t>(VFW_S_NO_STOP_TIME), 0x80040270u);
    EXPECT_TRUE(FAILED(VFW_S_NO_STOP_TIME));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    EXPECT_TRUE(SUCCEEDED(VFW_S_NO_MORE_ITEMS));
}

TEST(Identifiers, PublishedAndOwnValues) {
    // The expected value is spelled out field by field, so that a constant is checked against
    // numbers written independently of it.
    struct Row {
        GUID g;
        std::uint32_t d1;
        std::uint16_t d2, d3;
        std::uint8_t d4[8];
    };
    const Row rows[] = {
        {IID_IPin, 0x56A86891, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}},
        {MEDIATYPE_Video, 0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}},
        {BrixFlvSDK::IID_IAllocatorConfig, 0xCC097E4A, 0x2B07, 0x435F, {0x8D, 0xFD, 0x99, 0xAB, 0xF7, 0xA8, 0x8A, 0xCD}},
        {MEDIASUBTYPE_MPEGLayer3, 0x00000051, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}},
        {BrixNMTrans::MEDIASUBTYPE_NM, 0xF5DD902B, 0x28A4, 0x4EAC, {0x90, 0x80, 0xCF, 0x6D, 0xF5, 0x17, 0xDB, 0x51}},
    };
    for (const auto& r : rows) {
        GUID want{r.d1, r.d2, r.d3, {}};
        for (int i = 0; i < 8; ++i) want.Data4[i] = r.d4[i];
        EXPECT_TRUE(r.g == want) << std::hex << r.d1;
    }
    EXPECT_TRUE(MP3Trans::CLSID_MP3Trans == BrixNMTrans::CLSID_NMTrans);
    EXPECT_TRUE(MP3Trans::MEDIASUBTYPE_NM == AACTrans::MEDIASUBTYPE_NM);
    // Only the last byte differs: comparison must look at all sixteen.
    GUID almost = IID_IPin;
    // Flips the lowest bit of the final byte.
    almost.Data4[7] ^= 1;
    EXPECT_FALSE(almost == IID_IPin);
    EXPECT_TRUE(IID_IFilterGraph != IID_IGraphBuilder);
}

}  // namespace
