// BrixFlvSDK::CEcmaArray: a keyed collection of named values that writes itself as an AMF0
// ECMA array onto an IStream (stream metadata, cue points, channel metadata).
//
// Contract: reference-counted. `new CEcmaArray` starts at 0 and the creator takes the first
// reference with AddRef; Clone and GetEcmaArray hand out copies holding one reference; the last
// Release frees the array. Only the count is atomic: one thread fills and writes an array at a
// time, under the lock of the component that owns it. Nothing blocks except the target stream's
// Write. Keys are zero-terminated byte strings shorter than 65,536 bytes, kept in byte order.
#pragma once

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "base/com/com_base.h"

namespace BrixGlint {

enum DataType : int32_t { DT_NUMBER = 0, DT_BOOLEAN = 1, DT_STRING = 2, DT_ECMAARRAY = 3 };

inline constexpr IID IID_IEcmaArray = {0xEE53BC28, 0x1FDC, 0x42DA, {0xA3, 0xA8, 0x77, 0x30, 0xC5, 0xAE, 0xC7, 0x82}};

class IEcmaArray : public IUnknown {
public:
    virtual HRESULT PutNumber(const char* key, double value) = 0;
    virtual HRESULT PutBoolean(const char* key, unsigned char value) = 0;
    virtual HRESULT PutString(const char* key, const char* text) = 0;
    virtual HRESULT PutString(const char* key, const char* text, ULONG length) = 0;
    virtual HRESULT PutEcmaArray(const char* key, IEcmaArray* array) = 0;
    virtual ULONG GetCount() = 0;
    virtual ULONG GetSize() = 0;
    virtual HRESULT Write(IStream* stream) = 0;
    virtual HRESULT Clone(IEcmaArray** out) = 0;
    virtual HRESULT Clear() = 0;
    virtual HRESULT GetDataType(const char* key, DataType* type) = 0;
    virtual HRESULT GetNumber(const char* key, double* value) = 0;
    virtual HRESULT GetBoolean(const char* key, unsigned char* value) = 0;
    virtual HRESULT GetString(const char* key, char** value) = 0;
    virtual HRESULT GetEcmaArray(const char* key, IEcmaArray** value) = 0;
};

}  // namespace BrixGlint

namespace BrixFlvSDK {

class CEcmaArray final : public BrixGlint::IEcmaArray {
public:
    CEcmaArray() = default;
    ~CEcmaArray();
    CEcmaArray(const CEcmaArray&) = delete;
    CEcmaArray& operator=(const CEcmaArray&) = delete;

    HRESULT QueryInterface(REFIID iid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT PutNumber(const char* key, double value) override;
    HRESULT PutBoolean(const char* key, unsigned char value) override;
    HRESULT PutString(const char* key, const char* text) override;
    HRESULT PutString(const char* key, const char* text, ULONG length) override;
    HRESULT PutEcmaArray(const char* key, BrixGlint::IEcmaArray* array) override;
    ULONG GetCount() override;
    ULONG GetSize() override;
    HRESULT Write(IStream* stream) override;
    HRESULT Clone(BrixGlint::IEcmaArray** out) override;
    HRESULT Clear() override;
    HRESULT GetDataType(const char* key, BrixGlint::DataType* type) override;
    HRESULT GetNumber(const char* key, double* value) override;
    HRESULT GetBoolean(const char* key, unsigned char* value) override;
    HRESULT GetString(const char* key, char** value) override;
    HRESULT GetEcmaArray(const char* key, BrixGlint::IEcmaArray** value) override;

    // One stored value; writes itself in its AMF0 form.
    class Data {
    public:
        explicit Data(BrixGlint::DataType type) : m_type(type) {}
        virtual ~Data() = default;
        virtual ULONG GetSize() = 0;
        virtual HRESULT Write(IStream* stream) = 0;
        virtual HRESULT Clone(Data*& out) = 0;
        BrixGlint::DataType m_type;
    };

    struct less_t {
        bool operator()(const std::string& a, const std::string& b) const { return std::strcmp(a.c_str(), b.c_str()) < 0; }
    };

private:
    using Map = std::map<std::string, std::unique_ptr<Data>, less_t>;
    template <typename Make, typename Replace>
    HRESULT put(const char* key, BrixGlint::DataType type, Make make, Replace replace);
    Data* find(const char* key);

    std::atomic<int32_t> m_refcount{0};
    Map m_map;
};

}  // namespace BrixFlvSDK
