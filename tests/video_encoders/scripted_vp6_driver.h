// A scripted stand-in for the VP6 driver entry: it records every message (with the settings block
// and the compress request it was given) and answers as the script says, so tests can see message
// order and force failures. One script for the process; instances call it from their threads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "video_encoders/vp6_encoder_instance.h"
#include "vp6/driver/vp6_driver.h"

namespace vp6test {

struct Message {
    uintptr_t handle;
    uint32_t code;
    // ICM_SETSTATE: the block; ICM_COMPRESS: the request fields the instance filled.
    std::vector<uint8_t> block;
    int64_t time = 0;           // 0x4097
    uint32_t compressFlags = 0;  // ICM_COMPRESS dwFlags
    uint32_t outputCapacity = 0;
    int32_t inputHeight = 0;
    int32_t frameNumber = 0;
    std::thread::id thread = std::this_thread::get_id();  // the thread that sent it
};

class ScriptedDriver {
public:
    static ScriptedDriver& get() {
        static ScriptedDriver d;
        return d;
    }
    static intptr_t entry(uintptr_t id, uintptr_t, uint32_t message, intptr_t p1, intptr_t p2) {
        return get().answer(id, message, p1, p2);
    }

    void reset() {
        std::lock_guard<std::mutex> g(m_lock);
        messages.clear();
        failOpen = false;
        failCompress = false;
        failBegin = false;
        compressedSize = 100;
        keyEvery = 0;
        m_nextHandle = 0x1000;
        m_frames.clear();
    }

    std::vector<Message> snapshot() {
        std::lock_guard<std::mutex> g(m_lock);
        return messages;
    }
    // The codes sent to one handle, in order.
    std::vector<uint32_t> codes(uintptr_t handle) {
        std::vector<uint32_t> out;
        for (const Message& m : snapshot())
            if (m.handle == handle || (m.code == DRV_OPEN && handle == 0)) out.push_back(m.code);
        return out;
    }

    // Script, set before the instances run.
    bool failOpen = false;
    bool failCompress = false;
    bool failBegin = false;
    uint32_t compressedSize = 100;
    int keyEvery = 0;  // the codec's own key frames: every keyEvery-th frame of a handle (0: only the first)

    std::vector<Message> messages;

private:
    intptr_t answer(uintptr_t id, uint32_t code, intptr_t p1, intptr_t p2) {
        std::lock_guard<std::mutex> g(m_lock);
        Message m{id, code, {}};
        intptr_t result = 0;
        switch (code) {
        case DRV_OPEN:
            result = failOpen ? 0 : intptr_t(m_nextHandle++);
            m.handle = uintptr_t(result);
            break;
        case DRV_CLOSE:
            result = 1;
            break;
        case ICM_SETSTATE: {
            const auto* b = reinterpret_cast<const uint8_t*>(p1);
            m.block.assign(b, b + std::min<intptr_t>(p2, 1776));
            break;
        }
        case ICM_COMPRESS_BEGIN:
            result = failBegin ? -2 : 0;
            break;
        case 0x4097: {
            const auto* t = reinterpret_cast<const int32_t*>(p1);
            m.time = int64_t(uint32_t(t[0])) | (int64_t(t[1]) << 32);
            break;
        }
        case ICM_COMPRESS: {
            auto* c = reinterpret_cast<ICCOMPRESS*>(p1);
            m.compressFlags = c->dwFlags;
            m.outputCapacity = c->lpbiOutput->biSizeImage;
            m.inputHeight = c->lpbiInput->biHeight;
            m.frameNumber = c->lFrameNum;
            if (failCompress) {
                result = -100;
                break;
            }
            const int n = m_frames[id]++;
            const bool key = (c->dwFlags & 1) || n == 0 || (keyEvery > 0 && n % keyEvery == 0);
            const uint32_t size = std::min(compressedSize, c->lpbiOutput->biSizeImage);
            std::memset(c->lpOutput, key ? 0xAA : 0x55, size);
            c->lpbiOutput->biSizeImage = size;
            if (c->lpdwFlags) *c->lpdwFlags = key ? 0x10 : 0;
            break;
        }
        default:
            break;
        }
        messages.push_back(std::move(m));
        return result;
    }

    std::mutex m_lock;
    uintptr_t m_nextHandle = 0x1000;
    struct Frames {
        std::vector<std::pair<uintptr_t, int>> v;
        int& operator[](uintptr_t h) {
            for (auto& e : v)
                if (e.first == h) return e.second;
            v.push_back({h, 0});
            return v.back().second;
        }
        void clear() { v.clear(); }
    } m_frames;
};

}  // namespace vp6test
