// The once-a-run record of refused private folders and the lines that name them.
#include "base/files/refused_folders.h"

#include <cstring>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

#include "base/files/file_system_detail.h"
#include "base/text/text_conversion.h"

namespace RefusedFolders {

namespace {

struct Book {
    std::mutex lock;
    // The folder, the file in it, and the reason of each refusal noted.
    std::set<std::tuple<std::wstring, std::wstring, EDirRefusal>> noted;  // guarded by lock
    std::vector<std::wstring> untold;                                     // guarded by lock
};

Book& book() {
    static Book theBook;
    return theBook;
}

std::wstring error_text(int error) {
    char buffer[256];
    return PlatformStringConversion::PlatformUTF8ToUTF32(::strerror_r(error, buffer, sizeof buffer));
}

// Whether the programs still put the videos into `folder`, by whatever path either is named. Only
// the home, where no better folder stands, is taken for them unjudged: the videos folder is looked
// up for it alone.
bool holds_videos(const std::wstring& folder) {
    std::string native;
    const std::string home = file_system_detail::home_folder();
    if (home.empty() || !PlatformFileManager::NativePath(folder, native) ||
        !PlatformFileManager::SameFile(native, home))
        return false;
    const std::string videos = file_system_detail::videos_folder(false);
    return !videos.empty() && PlatformFileManager::SameFile(native, videos);
}

}  // namespace

void Note(const tDirRefusal& refusal) {
    if (refusal.reason == EDirRefusal::kNone) return;
    Book& b = book();
    {
        std::lock_guard<std::mutex> guard(b.lock);
        if (!b.noted.insert({refusal.folder, refusal.file, refusal.reason}).second) return;
    }
    // Made once, and outside the lock: for the home it looks the videos folder up.
    const std::wstring text = Text(refusal);
    std::lock_guard<std::mutex> guard(b.lock);
    b.untold.push_back(text);
}

std::vector<std::wstring> TakeNew() {
    Book& b = book();
    std::lock_guard<std::mutex> guard(b.lock);
    return std::exchange(b.untold, {});
}

std::wstring Reason(const tDirRefusal& refusal) {
    switch (refusal.reason) {
        case EDirRefusal::kNotAFolder:
            return L"it is not a folder";
        case EDirRefusal::kOtherOwner:
            return L"it belongs to another user";
        case EDirRefusal::kOthersMayWrite:
            return L"other users may write to it";
        case EDirRefusal::kOtherUsersLink:
            return L"another user put the link";
        case EDirRefusal::kMissingInSharedFolder:
            return L"it is missing where other users may make it";
        case EDirRefusal::kLinkLeadsNowhere:
            return L"the link leads nowhere";
        case EDirRefusal::kLinkLoop:
            return L"its links lead round in a loop";
        case EDirRefusal::kCannotMake:
            return L"it cannot be made (" + error_text(refusal.error) + L")";
        case EDirRefusal::kCannotReach:
            return L"it cannot be reached (" + error_text(refusal.error) + L")";
        case EDirRefusal::kOthersMayHavePutIt:
            return L"another user may have put it there";
        case EDirRefusal::kScriptInSharedFolder:
            return L"it is a script, run by its name, in a folder other users may write";
        case EDirRefusal::kNone:
            break;
    }
    return L"it is refused";
}

std::wstring Text(const tDirRefusal& refusal) {
    const std::wstring link = refusal.target.empty() ? L"" : L" (a link to " + refusal.target + L")";
    if (!refusal.file.empty())
        return refusal.folder + L"/" + refusal.file + L" is not read: other users may write to " + refusal.folder +
               link + L".";
    // The home refused for the settings may still be the videos folder, where nothing better stands.
    const wchar_t* const use =
        holds_videos(refusal.folder) ? L" is used for the videos only, not for settings or state: " : L" is not used: ";
    return refusal.folder + link + use + Reason(refusal) + L".";
}

}  // namespace RefusedFolders
