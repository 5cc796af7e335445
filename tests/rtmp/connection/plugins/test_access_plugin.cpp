// An authentication plug-in for the tests: answers the scripted server's "testauth" challenge
// with the user and password of the authentication string ("user:password"). The string "silent"
// makes it never answer; "abort" makes it refuse at once.
#include <openssl/evp.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "test_access_adaptor.h"

namespace {

std::atomic<int> g_made{0};

std::string Sha256Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    char byte[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", digest[i]);
        hex += byte;
    }
    return hex;
}

// The value of `key` in the "a=b&c=d" part of a rejection's description.
std::string Field(const std::string& text, const std::string& key) {
    size_t at = text.find(key + "=");
    if (at == std::string::npos) return std::string();
    at += key.size() + 1;
    return text.substr(at, text.find('&', at) - at);
}

class Adaptor : public TestAccessAdaptor {
public:
    explicit Adaptor(IKazeAccessContainer* container) : m_container(container), m_serial(++g_made) {}
    const char* getName() const override { return "testauth"; }
    const char* getAdaptorVersion() const override { return "1"; }
    void handleConnection(IKazeConnection* c) override {
        ++m_handled;
        const std::string secret = static_cast<const char*>(c->getAdaptorSpecific());
        if (secret == "silent") return;
        if (secret == "abort") return Finish(c, IKazeConnection::KAZE_ABORT, "Refused by the test plug-in");
        const std::string user = secret.substr(0, secret.find(':'));
        const std::string password = secret.find(':') == std::string::npos ? "" : secret.substr(secret.find(':') + 1);
        std::string url = c->getURL();
        url = url.substr(0, url.find('?'));
        const std::string reject = c->getRejectInfo();
        switch (c->getState()) {
            case 0:
                c->setURL((url + "?authmod=testauth&user=" + user).c_str());
                return Finish(c, IKazeConnection::KAZE_CONTINUE, "");
            case 1:
                if (Field(reject, "reason") != "needauth")
                    return Finish(c, IKazeConnection::KAZE_ABORT, ("Authentication failed: " + Field(reject, "reason")).c_str());
                c->setURL((url + "?authmod=testauth&user=" + user + "&response=" +
                           Sha256Hex(Field(reject, "salt") + password + Field(reject, "challenge")))
                              .c_str());
                return Finish(c, IKazeConnection::KAZE_CONTINUE, "");
            default:
                return Finish(c, IKazeConnection::KAZE_CONTINUE, "");
        }
    }
    int Handled() const override { return m_handled; }
    int Serial() const override { return m_serial; }

private:
    void Finish(IKazeConnection* c, IKazeConnection::Action action, const char* reason) {
        c->setAction(action, reason);
        m_container->onComplete(c);
    }

    IKazeAccessContainer* m_container;
    const int m_serial;
    std::atomic<int> m_handled{0};
};

// The system never releases an adaptor: the plug-in owns every one it made while it is loaded,
// and it is never unloaded.
std::mutex g_madeLock;
std::vector<std::unique_ptr<Adaptor>>& Made() {
    static auto* made = new std::vector<std::unique_ptr<Adaptor>>();
    return *made;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int KazeCreateAccessAdaptor(IKazeAccessContainer* container,
                                                                             IKazeAccessAdaptor** adaptor) {
    std::lock_guard<std::mutex> g(g_madeLock);
    *adaptor = Made().emplace_back(std::make_unique<Adaptor>(container)).get();
    return 0;
}
