// CEcmaArray: keyed AMF0 values written as one ECMA array through an IStream.
#include "base/formats/ecma_array.h"

#include <cstdlib>
#include <new>

#include "base/formats/amf0.h"
#include "base/streams/stream_common.h"

namespace BrixFlvSDK {

using BrixGlint::DataType;
using BrixGlint::IEcmaArray;

namespace {

// The 16-bit length field of a key cannot describe a longer key.
constexpr size_t kMaxKeyLength = 65535;

HRESULT writeAll(IStream* stream, const void* data, ULONG n) {
    ULONG written = 0;
    const HRESULT hr = stream->Write(data, n, &written);
    if (FAILED(hr)) return hr;
    return written < n ? E_FAIL : S_OK;
}

class NumberData : public CEcmaArray::Data {
public:
    explicit NumberData(double v) : Data(BrixGlint::DT_NUMBER), m_val(v) {}
    ULONG GetSize() override { return 9; }
    HRESULT Write(IStream* stream) override {
        unsigned char bytes[9];
        serializeDouble(m_val, bytes, 0);
        return writeAll(stream, bytes, sizeof bytes);
    }
    HRESULT Clone(Data*& out) override {
        out = new (std::nothrow) NumberData(m_val);
        return out ? S_OK : E_OUTOFMEMORY;
    }
    double m_val;
};

class BooleanData : public CEcmaArray::Data {
public:
    explicit BooleanData(unsigned char v) : Data(BrixGlint::DT_BOOLEAN), m_val(v) {}
    ULONG GetSize() override { return 2; }
    HRESULT Write(IStream* stream) override {
        const unsigned char bytes[2] = {AMF0_BOOLEAN, m_val};
        return writeAll(stream, bytes, sizeof bytes);
    }
    HRESULT Clone(Data*& out) override {
        out = new (std::nothrow) BooleanData(m_val);
        return out ? S_OK : E_OUTOFMEMORY;
    }
    unsigned char m_val;
};

class StringData : public CEcmaArray::Data {
public:
    StringData() : Data(BrixGlint::DT_STRING) {}
    ULONG GetSize() override {
        const ULONG n = static_cast<ULONG>(m_val.size());
        return n < 65536 ? 3 + n : 5 + n;
    }
    HRESULT Write(IStream* stream) override {
        const ULONG n = static_cast<ULONG>(m_val.size());
        unsigned char head[5];
        head[0] = n < 65536 ? AMF0_STRING : AMF0_LONG_STRING;
        const unsigned headLength = n < 65536 ? putWord(static_cast<uint16_t>(n), head, 1) : putDWord(n, head, 1);
        const HRESULT hr = writeAll(stream, head, headLength);
        if (FAILED(hr) || n == 0) return hr;
        return writeAll(stream, m_val.data(), n);
    }
    HRESULT Clone(Data*& out) override {
        auto* copy = new (std::nothrow) StringData;
        if (!copy) return E_OUTOFMEMORY;
        try {
            copy->m_val = m_val;
        } catch (const std::bad_alloc&) {
            delete copy;
            return E_OUTOFMEMORY;
        }
        out = copy;
        return S_OK;
    }
    std::string m_val;  // may hold zero bytes
};

class EcmaArrayData : public CEcmaArray::Data {
public:
    explicit EcmaArrayData(IEcmaArray* v) : Data(BrixGlint::DT_ECMAARRAY), m_val(v) {}  // takes v's reference
    ~EcmaArrayData() override {
        if (m_val) m_val->Release();
    }
    ULONG GetSize() override {
        if (!m_val) HALVANE_ASSERT_TEXT("m_val");
        return m_val ? m_val->GetSize() : 0;
    }
    HRESULT Write(IStream* stream) override {
        if (!m_val) {
            HALVANE_ASSERT_TEXT("m_val");
            return E_FAIL;
        }
        return m_val->Write(stream);
    }
    HRESULT Clone(Data*& out) override {
        if (!m_val) {
            HALVANE_ASSERT_TEXT("d.m_val");
            return E_FAIL;
        }
        IEcmaArray* copy = nullptr;
        const HRESULT hr = m_val->Clone(&copy);
        if (FAILED(hr)) return hr;
        out = new (std::nothrow) EcmaArrayData(copy);
        if (!out) {
            copy->Release();
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    IEcmaArray* m_val;
};

HRESULT setString(StringData& d, const char* text, ULONG length) {
    try {
        if (text && length) d.m_val.assign(text, length);
        else d.m_val.clear();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace

CEcmaArray::~CEcmaArray() {
    if (m_refcount.load() != 0) HALVANE_ASSERT_TEXT("m_refcount == 0");
}

HRESULT CEcmaArray::QueryInterface(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (iid == IID_IUnknown || iid == BrixGlint::IID_IEcmaArray) {
        *ppv = static_cast<IEcmaArray*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CEcmaArray::AddRef() { return static_cast<ULONG>(++m_refcount); }

ULONG CEcmaArray::Release() {
    int32_t count = m_refcount.load();
    do {
        if (count <= 0) {
            HALVANE_ASSERT_TEXT("m_refcount > 0");
            return 0;  // never count below zero, never free twice
        }
    } while (!m_refcount.compare_exchange_weak(count, count - 1));
    if (count - 1 == 0) {
        Clear();
        delete this;
        return 0;
    }
    return static_cast<ULONG>(count - 1);
}

CEcmaArray::Data* CEcmaArray::find(const char* key) {
    auto it = m_map.find(key);
    return it == m_map.end() ? nullptr : it->second.get();
}

// The setter rule shared by every Put: new key -> make() and S_OK; same type -> replace() and
// S_FALSE; another type -> E_INVALIDARG and nothing changes.
template <typename Make, typename Replace>
HRESULT CEcmaArray::put(const char* key, DataType type, Make make, Replace replace) {
    if (!key) return E_POINTER;
    if (std::strlen(key) > kMaxKeyLength) return E_INVALIDARG;
    try {
        auto it = m_map.find(key);
        if (it != m_map.end()) {
            if (!it->second) {
                HALVANE_ASSERT_TEXT("pd");
                return E_FAIL;
            }
            if (it->second->m_type != type) return E_INVALIDARG;
            const HRESULT hr = replace(*it->second);
            return FAILED(hr) ? hr : S_FALSE;
        }
        Data* made = nullptr;
        const HRESULT hr = make(made);
        if (FAILED(hr) || !made) return FAILED(hr) ? hr : E_OUTOFMEMORY;
        m_map.emplace(key, std::unique_ptr<Data>(made));
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CEcmaArray::PutNumber(const char* key, double value) {
    return put(
        key, BrixGlint::DT_NUMBER,
        [&](Data*& out) {
            out = new (std::nothrow) NumberData(value);
            return out ? S_OK : E_OUTOFMEMORY;
        },
        [&](Data& d) {
            static_cast<NumberData&>(d).m_val = value;
            return S_OK;
        });
}

HRESULT CEcmaArray::PutBoolean(const char* key, unsigned char value) {
    return put(
        key, BrixGlint::DT_BOOLEAN,
        [&](Data*& out) {
            out = new (std::nothrow) BooleanData(value);
            return out ? S_OK : E_OUTOFMEMORY;
        },
        [&](Data& d) {
            static_cast<BooleanData&>(d).m_val = value;
            return S_OK;
        });
}

HRESULT CEcmaArray::PutString(const char* key, const char* text) {
    return PutString(key, text, text ? static_cast<ULONG>(std::strlen(text)) : 0);
}

HRESULT CEcmaArray::PutString(const char* key, const char* text, ULONG length) {
    if (length && !text) return E_INVALIDARG;
    return put(
        key, BrixGlint::DT_STRING,
        [&](Data*& out) {
            auto* d = new (std::nothrow) StringData;
            if (!d) return E_OUTOFMEMORY;
            const HRESULT hr = setString(*d, text, length);
            if (FAILED(hr)) {
                delete d;
                return hr;
            }
            out = d;
            return S_OK;
        },
        [&](Data& d) { return setString(static_cast<StringData&>(d), text, length); });
}

HRESULT CEcmaArray::PutEcmaArray(const char* key, IEcmaArray* array) {
    if (!key || !array) return E_POINTER;
    return put(
        key, BrixGlint::DT_ECMAARRAY,
        [&](Data*& out) {
            IEcmaArray* copy = nullptr;
            const HRESULT hr = array->Clone(&copy);
            if (FAILED(hr)) return hr;
            out = new (std::nothrow) EcmaArrayData(copy);
            if (!out) {
                copy->Release();
                return E_OUTOFMEMORY;
            }
            return S_OK;
        },
        [&](Data& d) {
            auto& stored = static_cast<EcmaArrayData&>(d);
            if (stored.m_val == array) return E_INVALIDARG;
            IEcmaArray* copy = nullptr;
            const HRESULT hr = array->Clone(&copy);
            if (FAILED(hr)) return hr;
            if (stored.m_val) stored.m_val->Release();
            stored.m_val = copy;
            return S_OK;
        });
}

ULONG CEcmaArray::GetCount() { return static_cast<ULONG>(m_map.size()); }

ULONG CEcmaArray::GetSize() {
    ULONG size = 5 + 3;
    for (const auto& [key, data] : m_map) {
        if (!data) {
            HALVANE_ASSERT_TEXT("pd");
            continue;
        }
        size += 2 + static_cast<ULONG>(key.size()) + data->GetSize();
    }
    return size;
}

HRESULT CEcmaArray::Write(IStream* stream) {
    if (!stream) return E_POINTER;
    unsigned char head[5];
    putDWord(static_cast<uint32_t>(m_map.size()), head, putByte(AMF0_ECMA_ARRAY, head, 0));
    HRESULT hr = writeAll(stream, head, sizeof head);
    if (FAILED(hr)) return hr;
    for (const auto& [key, data] : m_map) {
        unsigned char length[2];
        putWord(static_cast<uint16_t>(key.size()), length, 0);
        if (FAILED(hr = writeAll(stream, length, 2))) return hr;
        if (!key.empty() && FAILED(hr = writeAll(stream, key.data(), static_cast<ULONG>(key.size())))) return hr;
        if (!data) {
            HALVANE_ASSERT_TEXT("pd");
            return E_FAIL;
        }
        if (FAILED(data->Write(stream))) return E_FAIL;
    }
    unsigned char tail[3];
    endArray(tail, 0);
    return writeAll(stream, tail, sizeof tail);
}

HRESULT CEcmaArray::Clone(IEcmaArray** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* copy = new (std::nothrow) CEcmaArray;
    if (!copy) return E_OUTOFMEMORY;
    try {
        for (const auto& [key, data] : m_map) {
            if (!data) {
                HALVANE_ASSERT_TEXT("pd");
                continue;
            }
            Data* value = nullptr;
            const HRESULT hr = data->Clone(value);
            if (FAILED(hr)) {
                delete copy;
                return hr;
            }
            copy->m_map.emplace(key, std::unique_ptr<Data>(value));
        }
    } catch (const std::bad_alloc&) {
        delete copy;
        return E_OUTOFMEMORY;
    }
    copy->AddRef();
    *out = copy;
    return S_OK;
}

HRESULT CEcmaArray::Clear() {
    m_map.clear();
    return S_OK;
}

HRESULT CEcmaArray::GetDataType(const char* key, DataType* type) {
    if (!key || !type) return E_POINTER;
    Data* d = find(key);
    if (!d) return S_FALSE;
    *type = d->m_type;
    return S_OK;
}

HRESULT CEcmaArray::GetNumber(const char* key, double* value) {
    if (!key || !value) return E_POINTER;
    Data* d = find(key);
    if (!d) return S_FALSE;
    if (d->m_type != BrixGlint::DT_NUMBER) return E_INVALIDARG;
    *value = static_cast<NumberData*>(d)->m_val;
    return S_OK;
}

HRESULT CEcmaArray::GetBoolean(const char* key, unsigned char* value) {
    if (!key || !value) return E_POINTER;
    Data* d = find(key);
    if (!d) return S_FALSE;
    if (d->m_type != BrixGlint::DT_BOOLEAN) return E_INVALIDARG;
    *value = static_cast<BooleanData*>(d)->m_val;
    return S_OK;
}

HRESULT CEcmaArray::GetString(const char* key, char** value) {
    if (!key || !value) return E_POINTER;
    Data* d = find(key);
    if (!d) return S_FALSE;
    if (d->m_type != BrixGlint::DT_STRING) return E_INVALIDARG;
    const std::string& s = static_cast<StringData*>(d)->m_val;
    char* copy = static_cast<char*>(std::malloc(s.size() + 1));
    if (!copy) return E_OUTOFMEMORY;
    std::memcpy(copy, s.data(), s.size());
    copy[s.size()] = 0;
    *value = copy;
    return S_OK;
}

HRESULT CEcmaArray::GetEcmaArray(const char* key, IEcmaArray** value) {
    if (!key || !value) return E_POINTER;
    Data* d = find(key);
    if (!d) return S_FALSE;
    if (d->m_type != BrixGlint::DT_ECMAARRAY) return E_INVALIDARG;
    auto* stored = static_cast<EcmaArrayData*>(d)->m_val;
    if (!stored) {
        HALVANE_ASSERT_TEXT("m_val");
        return E_FAIL;
    }
    return stored->Clone(value);
}

}  // namespace BrixFlvSDK
