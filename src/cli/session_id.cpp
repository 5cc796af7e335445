// The session id of Corvane and Relaunchor.
#include "cli/session_id.h"

#include <list>
#include <string>

#include "settings/file_utils.h"

namespace SessionId {

namespace {

// The strict comparison asks for at least one character before the tail: "a.flv" matches, ".flv"
// alone does not.
bool EndsWith(const WString& text, const wchar_t* tail) {
    const WString end(tail);
    return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

WString WithoutUserInfo(const WString& url) {
    const size_t scheme = url.find(L"://");
    if (scheme == WString::npos) return url;
    const size_t host = scheme + 3;
    const size_t authorityEnd = url.find_first_of(L"/?", host);
    const size_t at = url.rfind(L'@', authorityEnd == WString::npos ? WString::npos : authorityEnd - 1);
    if (at == WString::npos || at < host) return url;
    return WString(url.substr(0, host) + url.substr(at + 1));
}

bool IsUsable(const WString& id) {
    // The explicit length 4 keeps the NUL in the search set; built from the bare literal, the
    // string would end before it.
    return !id.empty() && id.find_first_of(std::wstring(L"#\r\n\0", 4)) == WString::npos;
}

bool Make(bool streaming, const WString& primaryUrl, const WString& firstStreamName, bool fileOutput,
          const WString& firstFile, const WString& moviesFolder, WString& id) {
    WString made;
    if (streaming) {
        WString url = WithoutUserInfo(primaryUrl);
        url.TrimRight(L'/');
        if (url.empty() || firstStreamName.empty()) return false;
        made = url + L"+" + firstStreamName;
    } else if (fileOutput) {
        if (firstFile.empty() || !TWCore::FileUtils::FullPath(made, moviesFolder, firstFile)) return false;
    } else {
        return false;
    }
    if (!IsUsable(made)) return false;
    id = made;
    return true;
}

bool KeyOfTypedId(const WString& typed, const WString& moviesFolder, WString& key) {
    // The ending is tested before the plus sign, so a file name such as "a+b.flv" is taken as a
    // file id.
    if (EndsWith(typed, L".flv") || EndsWith(typed, L".f4v")) {
        WString full;
        if (!TWCore::FileUtils::FullPath(full, moviesFolder, typed)) return false;
        key = full;
        return true;
    }
    const WString plain = WithoutUserInfo(typed);
    const size_t plus = plain.find(L'+');
    if (plus != WString::npos) {
        WString url(plain.substr(0, plus));
        url.TrimRight(L'/');
        key = url + WString(plain.substr(plus));
        return true;
    }
    return false;
}

WString ExpandTags(const WString& name, int index, const tTagValues& v) {
    TWCore::FileUtils::tTagTexts tags;
    tags.videoOn = v.video;
    tags.videoBitrate = WString(std::to_wstring(v.videoBitrate));
    tags.frameSize = WString(std::to_wstring(v.width) + L"x" + std::to_wstring(v.height));
    tags.audioOn = v.audio;
    tags.audioBitrate = WString(std::to_wstring(v.audioBitrate));
    tags.sampleRate = WString(std::to_wstring(v.sampleRate));
    tags.index = static_cast<unsigned long>(index);
    return TWCore::FileUtils::ReplaceTags(name, tags);
}

eFirstName FirstStreamName(const WString& streamText, const tTagValues& first, WString& name) {
    WString text(streamText);
    text.TrimRight(L' ');
    std::list<std::wstring> listed;
    // Names in a list are taken literally; tags are replaced only in a text that is no list.
    // CheckStreaming follows the same rule, so the id matches the first name it stores.
    if (TWCore::FileUtils::IsNameSeparatedByDelimiter(text, L';', listed)) {
        if (listed.empty()) return eFirstName::kEmptyList;
        WString firstName(listed.front());
        firstName.TrimRight(L' ');
        if (firstName.empty()) return eFirstName::kEmptyFirstName;
        name = firstName;
        return eFirstName::kOk;
    }
    name = ExpandTags(text, 0, first);
    return eFirstName::kOk;
}

WString FirstFileName(const WString& pathText, const tTagValues& first) {
    WString path(pathText);
    // Trimmed before the tags are replaced, in the order CheckOutputFiles uses.
    path.Trim(L' ');
    return ExpandTags(path, 0, first);
}

}  // namespace SessionId
