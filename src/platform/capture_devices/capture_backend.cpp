// The list of capture backends, device naming and opening by input name.
#include "platform/capture_devices/capture_backend.h"

#include <chrono>
#include <map>

#include "platform/capture_devices/alsa_backend.h"
#include "platform/capture_devices/synthetic_devices.h"
#include "platform/capture_devices/v4l2_backend.h"

namespace capdev {
namespace {

class SteadyClock : public CaptureClock {
public:
    int64_t NowMicros() const override {
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

// Real devices first, synthetic last, as the device lists show them.
std::vector<CaptureBackend*> backends() {
    static V4l2Backend v4l2;
    static AlsaBackend alsa;
    static SyntheticBackend synthetic;
    return {&v4l2, &alsa, &synthetic};
}

}  // namespace

std::shared_ptr<CaptureClock> SteadyCaptureClock() {
    static const auto clock = std::make_shared<SteadyClock>();
    return clock;
}

void MakeNamesUnique(std::vector<DeviceInfo>& devices) {
    std::map<std::string, int> seen;
    for (auto& d : devices) {
        const int n = ++seen[d.name];
        if (n > 1) d.name += " [" + std::to_string(n) + "]";
    }
}

std::string NameWithoutSuffix(const std::string& name) {
    if (name.empty() || name.back() != ']') return name;
    const auto open = name.rfind(" [");
    if (open == std::string::npos) return name;
    return name.substr(0, open);
}

std::vector<DeviceInfo> ListCaptureDevices(MediaKind kind) {
    std::vector<DeviceInfo> all;
    for (CaptureBackend* b : backends()) {
        auto list = b->ListDevices(kind);
        all.insert(all.end(), list.begin(), list.end());
    }
    return all;
}

int OpenCaptureChannel(MediaKind kind, const std::string& inputName, std::unique_ptr<CaptureChannel>* out,
                       DeviceInfo* opened) {
    for (CaptureBackend* b : backends()) {
        for (const DeviceInfo& d : b->ListDevices(kind)) {
            if (!d.available) continue;
            for (size_t i = 0; i < d.inputs.size(); ++i) {
                if (d.inputs[i] != inputName) continue;
                const int rc = b->Open(kind, d, i, out);
                if (rc == kCaptureOk && opened) *opened = d;
                return rc;
            }
        }
    }
    return kCaptureNoDevice;
}

}  // namespace capdev
