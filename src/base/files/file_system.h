// PlatformFileManager and the file objects: the gateway to the file system for the system's own files.
//
// Contract
// - Static operations, callable from any thread; each call blocks on file-system I/O only, but that
//   DirEnsurePrivate, FileOpenTrustedProgram and the application-support and videos lookups also
//   read the account databases: the user's home once a process, the user's entry and the group's
//   for each folder whose group may write, and the list of accounts once a process, when a folder
//   of the user's private group may write.
// - Paths are wide strings, encoded as UTF-8 towards the operating system (a character that cannot be
//   encoded makes the path not resolve); paths coming back are decoded from UTF-8. Every path is a
//   POSIX path; a relative path is relative to the current folder.
// - Folders: user application support = $XDG_CONFIG_HOME (else ~/.config); all-users application
//   support = the per-user $XDG_STATE_HOME (else ~/.local/state), so no other user can plant or
//   read files there; movies = the XDG videos folder, else ~/Videos, else $HOME. Non-absolute XDG
//   values are ignored. The videos lookup reads user-dirs.dirs only along a way DirEnsurePrivate
//   would pass, and takes a folder in the home (~/Videos, or one user-dirs.dirs names in it,
//   however its value spells the way there) only where its entry in the home is no other user's:
//   the user's or root's (the user's own link is followed wherever it leads), of the home's own
//   owner, or a mount; each refusal is noted. The home itself is taken unjudged, where no better
//   folder stands. The two application-support bases are created (mode 0700) when missing, only
//   along a way DirEnsurePrivate would pass: where it refuses, nothing is made, the lookup fails
//   and the refusal is noted (a base that cannot be made fails without a note). Callers add the
//   product's own sub-folders and make them with DirEnsurePrivate, which judges the whole way.
//   DirNameUserApplicationSupportFolderPath names the user's folder by the same rule without
//   judging, making or looking at it, for a line that says where it is though the lookup failed.
// - The module paths come from /proc/self/exe. "Bundle" mode means the program runs from the bin/
//   folder of an installation: the folder that holds the bundle is then the parent of bin/.
// - File objects are owned by the caller; deleting one closes the file. One object is used by one
//   thread at a time. Large media files are written elsewhere.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <string>

enum ETruncateOnOpen { eKeepContents = 0, eTruncate = 1 };
enum ETWFileSeek { eSeekFromStart = 1, eSeekFromEnd = 2, eSeekFromCurrent = 3 };
// What FileSave puts in place of the file it renews.
enum ESaveKind {
    // A file the user names, which may be shared or kept elsewhere: saved as a plain replacement
    // of it would be. A symbolic link is followed and the file it names is renewed; an existing
    // item this process may not write for itself, or one that is no regular file, is refused
    // with nothing changed; the file keeps its mode and its access list, and its owner and group
    // where this process may give them. Where it cannot, the mode narrows so that no one may do
    // more with the new file than with the old: a group it cannot keep gets no rights, and the
    // others only those the old group also had; each user and group the list names keeps its
    // entry, no wider than the old owner's where the owner is not kept. A list that cannot be set
    // on the new file leaves its owning group and others no more than the narrowest entry of the
    // list's group class.
    eSaveUserFile,
    // One of the system's own files: a new file takes the name, whatever stood there.
    eSavePrivateFile,
};

// Why DirEnsurePrivate did not take a folder.
enum class EDirRefusal {
    kNone,
    kNotAFolder,        // a file or another item stands there, or a link leads to one
    kOtherOwner,        // it belongs to another user
    kOthersMayWrite,    // another user (through its group, its access list or as anyone) may write to it
    kOtherUsersLink,    // a link another user put
    kMissingInSharedFolder,  // not made yet, in a sticky folder where others may make it first
    kLinkLeadsNowhere,  // a link whose target does not exist
    kLinkLoop,          // links that lead round in a loop
    kCannotMake,        // missing, and it could not be made (`error`)
    kCannotReach,       // it could not be looked at (`error`)
    // A program file (or a link on the way to one) in a sticky folder others may write that is not
    // the user's own only name there: a rename keeps a file's owner, and a hard link makes a new
    // name for another's file, so anyone may have put it there.
    kOthersMayHavePutIt,
    kScriptInSharedFolder,  // a script, run by its name, where others may put another at that name
};
struct tDirRefusal {
    EDirRefusal reason = EDirRefusal::kNone;
    // The item refused, by the path the way reached it; where a chain of links from the caller's
    // path leads straight to it, the chain's first link, and `target` is the item. For another
    // user's link or a loop, `target` is where that link leads.
    std::wstring folder;
    std::wstring target;
    int error = 0;  // the system's error number, for the two reasons that carry one (and see
                    // FileOpenTrustedProgram)
    // Where only a file in `folder` is refused, as others may write to the folder (kOthersMayWrite),
    // and the folder is used for what lies below it (the user's entry in a sticky folder): the
    // file's name.
    std::wstring file;
};

class ITWFileReadOnly {
public:
    virtual ~ITWFileReadOnly() = default;
    virtual bool Tell(long long& position) = 0;
    virtual bool Size(long long& size) = 0;
    virtual bool Seek(long long offset, ETWFileSeek origin, long long& newPosition) = 0;
    // True when at least one byte was read, or all `count`; false with 0 at the end of the file.
    virtual bool Read(void* buffer, unsigned long count, unsigned long& read) = 0;
};

class ITWFileReadWrite : public virtual ITWFileReadOnly {
public:
    virtual bool Write(const void* data, unsigned long count) = 0;
    // The raw characters: four bytes each in host order, no terminator.
    virtual bool Write(const std::wstring& text) = 0;
    // Cuts the file to `size` bytes (or extends it with zeros).
    virtual bool SetSize(long long size) = 0;
    // The system's error number of the last call that failed (0 while none has): what a failed
    // write reports to the user.
    virtual int LastError() const = 0;
};

class ITWFileAppendOnly {
public:
    virtual ~ITWFileAppendOnly() = default;
    virtual bool Append(const void* data, unsigned long count) = 0;
    virtual bool Append(const std::wstring& text) = 0;
};

// One open file; implements both file families.
class HandleWrapper : public virtual ITWFileReadWrite, public virtual ITWFileAppendOnly {
public:
    explicit HandleWrapper(int refNum);
    ~HandleWrapper() override;
    HandleWrapper(const HandleWrapper&) = delete;
    HandleWrapper& operator=(const HandleWrapper&) = delete;

    bool Tell(long long& position) override;
    bool Size(long long& size) override;
    bool Seek(long long offset, ETWFileSeek origin, long long& newPosition) override;
    bool Read(void* buffer, unsigned long count, unsigned long& read) override;
    bool Write(const void* data, unsigned long count) override;
    bool Write(const std::wstring& text) override;
    bool Append(const void* data, unsigned long count) override;
    bool Append(const std::wstring& text) override;
    bool SetSize(long long size) override;
    int LastError() const override { return m_lastError; }

private:
    // Keeps the error number of a failed call; answers `ok`.
    bool kept(bool ok);

    int m_refNum;  // open descriptor, owned
    int m_lastError = 0;
};

class PlatformFileManager {
public:
    static void SetIsBundle(bool isBundle) { m_bIsBundle = isBundle; }
    static bool IsBundle() { return m_bIsBundle; }

    static bool DirGetModuleFilePath(std::wstring& path);
    static bool DirGetModuleDirPath(std::wstring& path, bool bundle);
    static bool DirGetUsersVideoPath(std::wstring& path, bool create);
    static bool DirGetUserApplicationSupportFolderPath(std::wstring& path, bool create);
    // Where the user application-support folder is: $XDG_CONFIG_HOME when absolute, else
    // $HOME/.config, else the .config of the home the user database gives; it may be missing or
    // refused. False where none of them names one.
    static bool DirNameUserApplicationSupportFolderPath(std::wstring& path);
    static bool DirGetAllUsersApplicationSupportFolderPath(std::wstring& path, bool create);
    // Makes every missing level, private to the user (mode 0700): it holds logs, state and settings.
    static bool DirEnsure(const std::wstring& path);
    // A private folder `relative` below `base`: makes every missing level below `base` (mode 0700)
    // and answers whether no other user may change the way to it, so that it can be used by its
    // path afterwards with nothing changed between. The way is walked as the kernel resolves it,
    // from / (the folders above the user's home, as the user database names it, are the
    // administrator's and not judged), and every folder on it, `base` and the levels a link leads
    // through included, must be the user's or root's and written by no one else: the user's private
    // group (the primary group of the user's entry, bearing the user's name, listing no member but
    // the user or root, and the primary group of no account the user database lists but theirs and
    // root's) counts as the user's, whether it owns the folder or an access list names it; any
    // other group does not, as accounts no database lists may have it as their primary group. A
    // folder others may write passes only where it is sticky, is not the folder asked for,
    // and the entry on the way in it is the user's or root's. A link is followed only where it is
    // the user's or root's. Mode bits are judged, not access: root is held to the same rule.
    // Nothing is made where a link leads nowhere. With `create` false nothing is made, and a level
    // that does not exist yet ends the check with true, but in a sticky folder others may write,
    // where it ends it with false, told in `refusal` and not noted (a lookup that makes it takes
    // it). Every other refusal is told in `refusal` and noted for RefusedFolders.
    static bool DirEnsurePrivate(const std::wstring& base, const std::wstring& relative, bool create = true,
                                 tDirRefusal* refusal = nullptr);
    // The program file at the absolute native `path` (its bytes as an exec takes them), opened for
    // an exec (O_PATH, close-on-exec), where it may be run as the user's own program: no one but
    // the user, root and `alsoTrusted` (the owner of the program's own file) could have put it
    // there or changed it. The whole way from the root is judged as DirEnsurePrivate judges a
    // folder's (a sticky folder may hold an entry of theirs on the way), with `alsoTrusted` counted
    // with the user and root, and nothing made or noted; the file at its end must be a regular
    // file of one of them that no one else may write. The descriptor holds the very file judged.
    // -1 where it may not be run: `refusal` says why, or, with reason kNone, `refusal.error` holds
    // the errno (ENOENT where nothing stands there). In a sticky folder others may write, an entry
    // that is no folder (the file, a link on the way) passes only where it is the user's own and
    // its only name, and root's never: anyone may have moved or linked another's file there. A
    // folder there passes as above: only its owner may move a folder no one else may write.
    // `run`, where given, tells how the file opened is to be run (tProgramRun).
    struct tProgramRun {
        // It begins with "#!": its interpreter opens it again by its name, so it cannot be run
        // through the descriptor (the kernel hands the interpreter a descriptor's name, which the
        // exec closes). Where its start could not be read, `startRead` is false and so is
        // `script`, and `startReadError` holds the errno of the open or read that failed (EACCES:
        // a program its user may run, not read), 0 where another file stood at its name by then.
        bool script = false;
        bool startRead = false;
        int startReadError = 0;
        // The path with no link in it by which the judged way reached the file, where no one but
        // the trusted may put another file at that name (no one else may write its folder); empty
        // where others may (a sticky folder others write).
        std::string trustedPath;
    };
    static int FileOpenTrustedProgram(const std::string& path, uid_t alsoTrusted, tDirRefusal& refusal,
                                      tProgramRun* run = nullptr);
    static bool DirExists(const std::wstring& path);
    static bool DirDelete(const std::wstring& path);

    // Opens a regular file for reading; anything else (a FIFO, a device, a folder) is refused
    // without waiting for a writer or a device. Null on failure.
    static ITWFileReadOnly* FileOpenReadOnly(const std::wstring& path);
    static ITWFileAppendOnly* FileOpenAppend(const std::wstring& path, ETruncateOnOpen truncate);
    // Opens a log or state file for appending, made private to the user (mode 0600, also when it
    // already existed with a wider mode); never through a symbolic link. Null on failure.
    static ITWFileAppendOnly* FileOpenPrivateAppend(const std::wstring& path);
    static ITWFileReadWrite* FileOpenNew(const std::wstring& path);
    static bool FileCreate(const std::wstring& path);
    // Creates a new file for reading and writing, private to the user (mode 0600): never over an
    // existing item and never through a symbolic link. Null when the name is taken (errno EEXIST)
    // or on failure.
    static ITWFileReadWrite* FileCreateNew(const std::wstring& path);
    static bool FileExists(const std::wstring& path);
    // True when `path` itself is a regular file or a symbolic link: what a move aside may rename
    // (a link is renamed, never followed). A FIFO, a device, a socket or a folder is not.
    static bool FileIsRegularOrLink(const std::wstring& path);
    // True when an item stands at `path` that a move aside must leave alone (a FIFO, a device, a
    // socket or a folder); false when there is none. One look, so a name another process moves or
    // makes meanwhile never reads as such an item.
    static bool FileIsOther(const std::wstring& path);
    static bool FileDelete(const std::wstring& path);
    static bool FileTruncate(const std::wstring& path);
    // Renames the existing item `existingPath` inside its own folder to the last element of
    // `newPath`; never moves it and never replaces an item of the new name.
    static bool FileRename(const std::wstring& newPath, const std::wstring& existingPath);
    // Saves a new version of the file at `path`: `write` fills a temporary of this save's own
    // beside the file (a fresh hidden name, made exclusively, never through a link), which is
    // flushed to disk and takes the file's place in one step once it is complete, so a save that
    // breaks off leaves the old file whole, and saves of one file at once each put one whole
    // version in place. A new file is private (mode 0600). False, with the file as it was and no
    // temporary left, when `write` fails or the file cannot be saved; nothing else beside the file
    // is ever touched.
    static bool FileSave(const std::wstring& path, ESaveKind kind,
                         const std::function<bool(ITWFileReadWrite& file)>& write);
    static bool FileGetSize(const std::wstring& path, long long& size);
    // An open descriptor (permission 1 read, 2 write, 3 both), or -1.
    static int FileOpen(const std::wstring& path, int permission);
    static bool FileGetAbsolutePath(const std::wstring& name, std::wstring& path);
    // Whether the two native paths lead to one file (links followed); false where either leads to
    // none.
    static bool SameFile(const std::string& a, const std::string& b);

    // The UTF-8 form of a path for the operating system; false when it cannot be encoded.
    static bool NativePath(const std::wstring& path, std::string& native);

private:
    static std::atomic<bool> m_bIsBundle;
};
