// Fake capture devices and a table runner for the profile validator's tests: each row sets up a
// profile, validates it in one mode, and compares the result, every message character for
// character, and the fields the row cares about.
#pragma once

#include <gtest/gtest.h>

#include <cwctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/scoped_env.h"
#include "settings/config_profile.h"
#include "settings/device_queries.h"
#include "settings/startup_profile.h"
#include "settings/temp_folder.h"
#include "settings/validator.h"

namespace validator_test {

using WS = CStartupProfile::WString;
using Messages = std::vector<std::wstring>;

struct FakeDevice {
    std::wstring name;
    std::vector<std::pair<int, int>> sizes;
    std::vector<double> rates;
    int sourceFormat = 1;
};

class FakeDevices : public IDeviceQueries {
public:
    std::vector<FakeDevice> video;
    std::vector<std::wstring> audio;

    bool GetAttachedVideoDeviceNameFromIndex(int index, WString& name) override {
        if (index < 0 || static_cast<size_t>(index) >= video.size()) return false;
        name.assign(video[static_cast<size_t>(index)].name);
        return true;
    }
    bool IsAttachedVideoDevice(WString& name) override { return FindVideo(name) != nullptr; }
    int GetVideoSourceFormat(const WString& name) override {
        const FakeDevice* d = FindVideo(name);
        return d ? d->sourceFormat : 8;
    }
    std::vector<std::pair<int, int>> GetSupportedVideoSize(const WString& name) override {
        const FakeDevice* d = FindVideo(name);
        return d ? d->sizes : std::vector<std::pair<int, int>>{};
    }
    std::vector<double> GetSupportedFrameRate(const WString& name) override {
        const FakeDevice* d = FindVideo(name);
        return d ? d->rates : std::vector<double>{};
    }
    bool GetAttachedAudioDeviceNameFromIndex(int index, WString& name) override {
        if (index < 0 || static_cast<size_t>(index) >= audio.size()) return false;
        name.assign(audio[static_cast<size_t>(index)]);
        return true;
    }
    bool IsAttachedAudioDevice(WString& name) override {
        for (const std::wstring& device : audio) {
            if (SameNoCase(device, name)) {
                name.assign(device);  // the device layer hands back its own spelling
                return true;
            }
        }
        return false;
    }

private:
    static bool SameNoCase(const std::wstring& a, const std::wstring& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
        return true;
    }
    const FakeDevice* FindVideo(const std::wstring& name) const {
        for (const FakeDevice& d : video)
            if (SameNoCase(d.name, name)) return &d;
        return nullptr;
    }
};

// Two cameras: the first offers the sizes and rates the rules are tested against.
inline FakeDevices TwoCameras() {
    FakeDevices d;
    d.video.push_back({L"Cam One",
                       {{320, 240}, {640, 480}, {720, 480}, {720, 479}, {176, 144}, {1920, 1080}},
                       {15.0, 29.97002997, 30.0}});
    d.video.push_back({L"Cam Two", {{320, 240}}, {15.0}});
    d.audio = {L"Mic One", L"Mic Two"};
    return d;
}

// A current profile that passes in both modes: one VP6 stream of 500 kbit/s at 320 x 240 and 15
// frames per second from "Cam One"; sound and every output off.
inline CStartupProfile GoodVideoProfile() {
    CStartupProfile p;
    p.m_rootElementName.assign(L"halvane_profile");
    p.m_videoEnabled = true;
    p.m_videoDevice.assign(L"Cam One");
    p.m_videoWidth.assign(L"320");
    p.m_videoHeight.assign(L"240");
    p.m_videoFrameRate.assign(L"15");
    p.m_videoFormat = 1;
    p.m_videoDatarates = {WS(L"500")};
    p.m_outputSizes = {{WS(L"320"), WS(L"240")}};
    return p;
}

// Sets `n` bit rates of `rate` and as many output sizes of 320 x 240.
inline void Streams(CStartupProfile& p, size_t n, const wchar_t* rate = L"500") {
    p.m_videoDatarates.assign(n, WS(rate));
    p.m_outputSizes.assign(n, CStartupProfile::tStrSize{WS(L"320"), WS(L"240")});
}

struct Case {
    const char* name;
    eValidatorParam mode;
    std::function<void(CStartupProfile&)> setup;
    int32_t result;
    Messages messages;
    std::function<void(const CStartupProfile&)> check = {};
    std::function<void(FakeDevices&)> devices = {};
    std::function<CStartupProfile()> start = GoodVideoProfile;
};

inline Messages MessagesOf(const Validator& v) { return Messages(v.m_messages.begin(), v.m_messages.end()); }

// Runs every row; a row failing names itself.
inline void RunCases(const std::vector<Case>& cases, CConfigProfile* config = nullptr) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevices devices = TwoCameras();
        if (c.devices) c.devices(devices);
        CStartupProfile p = c.start();
        if (c.setup) c.setup(p);
        CConfigProfile defaultConfig;
        Validator v(&p, config ? config : &defaultConfig, devices);
        EXPECT_EQ(v.ValidateProfile(c.mode), c.result);
        EXPECT_EQ(MessagesOf(v), c.messages);
        if (c.check) c.check(p);
    }
}

// A home of its own whose videos folder (the movies folder) holds a folder "sub".
class ValidatorHomeTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        std::filesystem::create_directories(dir / "Videos" / "sub");
        home_ = std::make_unique<test_support::ScopedEnv>("HOME", dir.c_str());
        config_ = std::make_unique<test_support::ScopedEnv>("XDG_CONFIG_HOME", (dir / ".config").c_str());
        movies = (dir / "Videos").wstring();
    }
    void TearDown() override {
        config_.reset();
        home_.reset();
        TempFolderTest::TearDown();
    }

    std::wstring movies;

private:
    std::unique_ptr<test_support::ScopedEnv> home_, config_;
};

}  // namespace validator_test
