// Helper program for private_folders_test: looks up the settings folder as Corvane does, so that the
// test can run it as another user and over a stand-in user database (started with the database's
// module preloaded), which a process cannot take on once it runs.
// Usage: settings_folder_probe look|make
// Prints the user's name as the user database gives it ("?" where it knows none), then what the
// lookup answers: "used", the line naming its refusal (the base folder's, where its lookup failed;
// marked " [not noted]" where it was not noted for the programs to name), or "no base folder".
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/files/file_system.h"
#include "base/product/product_folder.h"
#include "base/files/refused_folders.h"
#include "base/text/text_conversion.h"

namespace {

std::string narrow(const std::wstring& wide) {
    std::string out;
    PlatformStringConversion::PlatformUTF32ToUTF8(wide, out);
    return out;
}

std::string user_name() {
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    return ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found ? found->pw_name
                                                                                                   : "?";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || (std::strcmp(argv[1], "look") != 0 && std::strcmp(argv[1], "make") != 0)) return 2;
    const bool create = std::strcmp(argv[1], "make") == 0;
    std::string said = "used";
    std::wstring base;
    tDirRefusal refusal;
    if (!PlatformFileManager::DirGetUserApplicationSupportFolderPath(base, create)) {
        const std::vector<std::wstring> told = RefusedFolders::TakeNew();
        said = told.empty() ? "no base folder" : narrow(told.back());
    } else if (!PlatformFileManager::DirEnsurePrivate(base, kProductFolder, create, &refusal)) {
        said = narrow(RefusedFolders::Text(refusal));
        if (RefusedFolders::TakeNew().empty()) said += " [not noted]";
    }
    std::printf("%s\n%s", user_name().c_str(), said.c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
}
