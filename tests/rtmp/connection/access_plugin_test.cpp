// The authentication plug-in loader on a made-up installation folder: which files it refuses to
// load, what it caches, how adaptors are shared and made again; and the container's waits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "plugin_folder.h"
#include "plugins/test_access_adaptor.h"

namespace {

using plugin_test::PluginFolder;

// Every file the loader must not run gives no adaptor; the good one does.
TEST(AccessPluginLoader, RefusesWhatItMustNotRun) {
    PluginFolder folder;
    folder.PlaceTestPlugin("good");
    folder.Place(TEST_ACCESS_PLUGIN, "evil.so");  // beside AccessModule/, not in it
    folder.PlaceTestPlugin("groupw", 0775);
    folder.PlaceTestPlugin("otherw", 0757);
    folder.Place(NO_ENTRY_PLUGIN, "AccessModule/noentry.so");
    std::filesystem::create_symlink(folder.root + "/evil.so", folder.root + "/AccessModule/escape.so");
    const bool root = geteuid() == 0;
    if (root) chown(folder.PlaceTestPlugin("stranger").c_str(), 4242, 4242);
    const struct {
        const char* authmod;
        bool loads;
    } cases[] = {
        {"good", true},    {"absent", false},  {"../evil", false}, {"groupw", false}, {"otherw", false},
        {"noentry", false}, {"escape", false}, {"", false},        {"a/b", false},    {"stranger", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.authmod);
        if (std::string(c.authmod) == "stranger" && !root) continue;  // only root can give a file away: said below
        IKazeAccessAdaptor* adaptor = folder.factory->GetAccessAdaptor(c.authmod);
        EXPECT_EQ(adaptor != nullptr, c.loads);
    }
    // Nothing was cached for the failures: the plug-in placed afterwards loads, and a fixed mode
    // is looked at again.
    folder.PlaceTestPlugin("absent");
    EXPECT_NE(folder.factory->GetAccessAdaptor("absent"), nullptr);
    std::filesystem::permissions(folder.root + "/AccessModule/groupw.so", std::filesystem::perms::group_write,
                                 std::filesystem::perm_options::remove);
    EXPECT_NE(folder.factory->GetAccessAdaptor("groupw"), nullptr);
    EXPECT_EQ(folder.factory->GetAccessAdaptor("noentry"), nullptr);
    // A 65-character name is refused before any file is looked for.
    const std::string longName(65, 'a');
    folder.PlaceTestPlugin(longName);
    EXPECT_EQ(folder.factory->GetAccessAdaptor(longName), nullptr);
    if (!root) GTEST_SKIP() << "needs root, to give a file away: another user's plug-in not tried";
}

// One library and one adaptor per name; after a reset the library stays loaded and makes a new
// adaptor.
TEST(AccessPluginLoader, SharedAdaptorAndReset) {
    PluginFolder folder;
    folder.PlaceTestPlugin("testauth");
    auto* first = static_cast<TestAccessAdaptor*>(folder.factory->GetAccessAdaptor("testauth"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(folder.factory->GetAccessAdaptor("testauth"), first);
    EXPECT_EQ(first->Serial(), 1);
    folder.factory->ResetAccessAdaptors();
    auto* second = static_cast<TestAccessAdaptor*>(folder.factory->GetAccessAdaptor("testauth"));
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->Serial(), 2);  // the same loaded library counted on
    EXPECT_EQ(first->Serial(), 1);   // the old adaptor's code is still there to run
    EXPECT_EQ(CAccessAdaptorFactory::PluginPath("/opt/halvane", "abc"), "/opt/halvane/AccessModule/abc.so");
}

// The installed factory is the loader unless a test installs another.
TEST(AccessPluginLoader, InstalledByDefault) {
    EXPECT_EQ(GetAccessAdaptorFactory(), &CAccessAdaptorFactory::Instance());
    PluginFolder folder;
    EXPECT_EQ(GetAccessAdaptorFactory(), folder.factory.get());
}

struct Connection : IKazeConnection {
    int getState() const override { return 0; }
    const char* getURL() const override { return ""; }
    const char* getRejectInfo() const override { return ""; }
    void setURL(const char*) override {}
    void setAction(Action, const char*) override {}
    void* getAdaptorSpecific() const override { return nullptr; }
    void setAdaptorSpecific(void*) override {}
};

// A wait ends only for the dialogue's own connection object, and gives up after its time-out.
TEST(AccessPluginContainer, WaitsForItsOwnDialogue) {
    AccessContainer container;
    Connection earlier, current;
    container.BeginDialogue(&current);
    container.onComplete(&earlier);  // a plug-in answering a dialogue already given up
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(container.WaitForAdaptor(50));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    std::thread late([&] { container.onComplete(&current); });
    EXPECT_TRUE(container.WaitForAdaptor(10000));
    late.join();
    container.EndDialogue();
    container.onComplete(&current);  // after the dialogue ended: not kept for the next one
    container.BeginDialogue(&current);
    EXPECT_FALSE(container.WaitForAdaptor(0));
}

}  // namespace
