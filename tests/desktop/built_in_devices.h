// The capture layer listing its built-in devices (the test pattern and the test tone) for as long
// as the object lives, so the settings panel and the validator find a camera and a microphone.
#pragma once

#include "capture/audio_device_manager.h"
#include "capture/video_device_manager.h"

namespace test_support {

struct BuiltInDevices {
    BuiltInDevices() {
        TWCore::VideoDeviceManager::GetInstance()->Initialize(L"");
        TWCore::AudioDeviceManager::GetInstance()->Initialize(L"");
    }
    ~BuiltInDevices() {
        TWCore::VideoDeviceManager::DestroyInstance();
        TWCore::AudioDeviceManager::DestroyInstance();
    }
    BuiltInDevices(const BuiltInDevices&) = delete;
    BuiltInDevices& operator=(const BuiltInDevices&) = delete;
};

}  // namespace test_support
