// Corvane's command line: the banner, the options and their order-dependent conflicts, the saved
// command line and the usage text.
#include <cstdlib>
#include <cstring>
#include <set>

#include "base/files/file_system.h"
#include "base/text/text_conversion.h"
#include "cli/cmd_options.h"
#include "cli/corvane_child.h"
#include "cli/tidewell_cmd.h"
#include "cli/version.h"

namespace {

using WString = CTidewellCmd::WString;

// Converts the arguments to wide strings, then walks them once from left to right, filling
// m_params and refusing an option that conflicts with one seen before it. After the walk the saved
// command line is built from the wide copies, the authentication strings are blanked in the
// caller's vector, and the environment fills in for strings the options did not give. Invalid
// input ends the walk but still passes through these steps before the usage text is printed and
// kFail returned.
constexpr size_t kMaxArgument = 1023;

WString Lower(const WString& text) { return CmdOptions::Lower(text); }

bool IsOptionNamed(const WString& arg) { return CmdOptions::IsOptionNamed(arg); }

// One or two digits, three fields, two colons, at most eight characters.
bool ParseInterval(const WString& text, int& minutes) {
    if (text.empty() || text.size() > 8) return false;
    int fields[3] = {0, 0, 0};
    int field = 0, digits = 0;
    for (wchar_t c : text) {
        if (c == L':') {
            // Refuses an empty field and a third colon. The colon is counted before another digit
            // is stored, so `field` never indexes past the three entries.
            if (digits == 0 || ++field > 2) return false;
            digits = 0;
            continue;
        }
        if (c < L'0' || c > L'9' || ++digits > 2) return false;
        fields[field] = fields[field] * 10 + (c - L'0');
    }
    // The last field has no colon after it, so its digits are checked here: "01:02:" fails, and so
    // does "01:02", which has one colon only.
    if (field != 2 || digits == 0) return false;
    // "01:02:30" gives 1440 + 120 + 30 = 1590. Hours and minutes are held to two digits but not to
    // 23 or 59, so "00:90:00" is accepted as 5400.
    minutes = fields[0] * 1440 + fields[1] * 60 + fields[2];
    return true;
}

// An empty argument needs quotes as well, or it would vanish between two blanks when the saved
// line is split again.
bool NeedsQuotes(const WString& arg) {
    return arg.empty() || arg.find_first_of(L" \t") != WString::npos;
}

// Adds the quotes without escaping anything inside; ParseCommandLine marks an argument after the
// program name as invalid when it contains a quote.
WString Quoted(const WString& arg) { return L"\"" + arg + L"\""; }

// Overwrites an argument of the caller's vector with one blank, every byte of the old text gone,
// so that neither the saved vector nor the process's visible command line keeps it.
void BlankArgument(char* arg) {
    const size_t n = std::strlen(arg);
    // An empty argument has only its terminator, and a blank written over that would leave the
    // string without an end.
    if (n == 0) return;
    std::memset(arg, 0, n);
    arg[0] = ' ';
}

// Takes a secret handed over in the environment (by a Corvane or Relaunchor that started this
// one) and removes it from the environment, so no later child inherits it.
bool TakeEnvironmentSecret(const char* name, WString& value) {
    const char* text = std::getenv(name);
    if (text == nullptr) return false;
    // The text is converted before unsetenv, which may invalidate the pointer getenv returned. A
    // variable that is set but empty still counts as handed over.
    value = PlatformStringConversion::PlatformUTF8ToUTF32(text);
    unsetenv(name);
    return true;
}

}  // namespace

void CTidewellCmd::PrintBanner() {
    WriteConsole(WString(L"Halvane Command Line Utility v ") + kCorvaneVersion + L"\n" + kCorvaneNotice + L"\n\n");
}

HRESULT CTidewellCmd::ParseCommandLine(int argc, char** argv) {
    std::vector<WString> wide;
    bool invalid = false;
    // A null entry becomes an empty string. The program name at index 0 is exempt from the checks;
    // any other argument may have 1023 characters but not 1024. One bad argument keeps the option
    // walk below from starting at all.
    for (int i = 0; i < argc; ++i) {
        WString arg = PlatformStringConversion::PlatformUTF8ToUTF32(argv[i] ? argv[i] : "");
        // A quote, CR or LF would change the saved command line's meaning when it is read back.
        if (i > 0 && (arg.size() > kMaxArgument || arg.find_first_of(L"\"\r\n") != WString::npos)) invalid = true;
        wide.push_back(std::move(arg));
    }

    // Holds the lowered names of the options accepted so far; values that an option consumes are
    // skipped and never enter it. Each option looks only backwards, so order counts: "/l x /g" is
    // refused because "/g" finds "/l", while "/g /l x" passes because "/l" does not look for "/g".
    std::set<WString> seen;
    auto earlier = [&](std::initializer_list<const wchar_t*> names) {
        for (const wchar_t* name : names)
            if (seen.count(name)) return true;
        return false;
    };
    // Null after the last argument, so each branch tests the pointer before it reads the value.
    // The pointer stays good because `wide` no longer grows.
    auto next = [&](int i) -> const WString* { return i + 1 < argc ? &wide[i + 1] : nullptr; };
    std::vector<int> secretValues;  // positions of the authentication strings

    for (int i = 1; i < argc && !invalid; ++i) {
        const WString option = Lower(wide[i]);
        const WString* value = next(i);
        if (option == L"/g") {
            if (earlier({L"/u", L"/s", L"/l", L"/ap", L"/ab", L"/t", L"/dvrstart", L"/dvrstop", L"/dvrstate"}))
                invalid = true;
            else
                m_params.bGUIMode = true;
        } else if (option == L"/p" || option == L"/l") {
            // One branch serves both options, and each may appear once. A value that is itself an
            // option's name counts as missing, so "/p /l x" is refused.
            const bool profile = option == L"/p";
            if (earlier({L"/u", L"/s", profile ? L"/p" : L"/l"}) || !value || IsOptionNamed(*value)) {
                invalid = true;
            } else {
                (profile ? m_params.bProfile : m_params.bLogFile) = true;
                (profile ? m_params.strProfilePath : m_params.strLogFilePath) = *value;
                ++i;
            }
        } else if (option == L"/ap" || option == L"/ab") {
            const bool primary = option == L"/ap";
            if (earlier({L"/u", L"/s", primary ? L"/ap" : L"/ab"}) || !value) {
                invalid = true;
            } else {
                (primary ? m_params.bPrimaryAuth : m_params.bBackupAuth) = true;
                WString& secret = primary ? m_params.strPrimaryAuth : m_params.strBackupAuth;
                secret.clear();
                // An option's name in the value's place means an empty string, not an error: "/ap
                // /ab x" leaves the primary string empty and then reads "/ab" as an option. The
                // flag is set all the same, which keeps the environment from supplying a string
                // later. Only a missing next argument is refused.
                if (!IsOptionNamed(*value)) {
                    secret = *value;
                    secretValues.push_back(++i);
                }
            }
        } else if (option == L"/s" || option == L"/u") {
            // Both must come before the options listed here, themselves included. The identifier
            // may be left out: the flag is then set alone, and the next argument is read as an
            // option.
            if (earlier({L"/s", L"/g", L"/p", L"/l", L"/ap", L"/ab", L"/t", L"/r", L"/u", L"/dvrstart", L"/dvrstop",
                         L"/dvrstate", L"/d"})) {
                invalid = true;
            } else {
                const bool stop = option == L"/s";
                (stop ? m_params.bStop : m_params.bUnregister) = true;
                WString& id = stop ? m_params.strStopId : m_params.strUnregisterId;
                if (value && !IsOptionNamed(*value)) {
                    id = *value;
                    ++i;
                }
            }
        } else if (option == L"/t") {
            int minutes = 0;
            // ParseInterval stands last because it reads the value that the tests before it have
            // shown to exist. "/t 00:01:30" stores 90.
            if (earlier({L"/t", L"/u", L"/s", L"/g"}) || !value || IsOptionNamed(*value) ||
                !ParseInterval(*value, minutes)) {
                invalid = true;
            } else {
                m_params.bRestart = true;
                m_params.nRestartMinutes = minutes;
                ++i;
            }
        } else if (option == L"/r") {
            // The registered (and restarted) command line carries a blank in its place.
            BlankArgument(argv[i]);
            // The wide copy is refreshed too, since the saved line is built from it. `option` was
            // copied before the blanking, so "/r" still enters `seen` and a second one is refused.
            wide[i] = PlatformStringConversion::PlatformUTF8ToUTF32(argv[i]);
            if (earlier({L"/u", L"/s", L"/r"}))
                invalid = true;
            else
                m_params.bRegister = true;
        } else if (option == L"/h" || option == L"/?") {
            // Leaves at once: later arguments are not read and no saved command line is built.
            // "/help" does the same.
            PrintUsages();
            return kFail;
        } else if (option == L"/help") {
            OpenHelpGuide();
            return kFail;
        } else if (option == L"/error") {
            m_params.bRegistrationError = true;
            // Takes whatever follows as the identifier, even an option's name, and accepts a
            // missing one.
            if (value) {
                m_params.strRegistrationId = *value;
                ++i;
            }
        } else if (option == L"/d") {
            if (earlier({L"/u", L"/s"}))
                invalid = true;
            else
                m_params.bFixProfile = true;
        } else if (option == L"/dvrstart" || option == L"/dvrstop" || option == L"/dvrstate") {
            if (earlier({L"/dvrstart", L"/dvrstop", L"/dvrstate", L"/s"})) {
                invalid = true;
            } else {
                // The flag and the identifier are picked by the same option, so the assignments
                // below serve all three; a change to one selection must be made in the other.
                bool& flag = option == L"/dvrstart"  ? m_params.bDVRStart
                             : option == L"/dvrstop" ? m_params.bDVRStop
                                                     : m_params.bDVRState;
                WString& id = option == L"/dvrstart"  ? m_params.strDVRStartId
                              : option == L"/dvrstop" ? m_params.strDVRStopId
                                                      : m_params.strDVRStateId;
                flag = true;
                if (value && !value->empty() && (*value)[0] != L'/') {
                    id = *value;
                    ++i;
                }
            }
        } else if (wide[i] != L" ") {
            // Anything unknown ends the walk. A lone blank is let through without effect, because
            // that is what BlankArgument leaves where "/r" stood and a restarted process is given
            // that vector again.
            invalid = true;
        }
        // Entered only after the option's own checks, so it cannot conflict with itself; a repeat
        // is refused only where an option lists its own name, as "/t" does and "/g" does not.
        if (!invalid) seen.insert(option);
    }

    // Built after the walk, so that the blank in the place of "/r" is already in `wide`.
    m_savedCommandLine = ArgVToWString(wide);

    // The values of "/ap" and "/ab" now live only in m_params: blank them in the visible vector.
    for (int i : secretValues) BlankArgument(argv[i]);
    // The command line wins: the environment is asked only when the option was not given.
    if (!m_params.bPrimaryAuth && TakeEnvironmentSecret(CorvaneChild::kPrimaryAuthVariable, m_params.strPrimaryAuth))
        m_params.bPrimaryAuth = true;
    if (!m_params.bBackupAuth && TakeEnvironmentSecret(CorvaneChild::kBackupAuthVariable, m_params.strBackupAuth))
        m_params.bBackupAuth = true;

    if (invalid) {
        WriteConsole(L"Invalid Usage\n\n");
        PrintUsages();
        return kFail;
    }
    return 0;
}

CTidewellCmd::WString CTidewellCmd::ArgVToWString(const std::vector<WString>& args) const {
    if (args.empty()) return {};
    std::wstring program;
    // The running program's full path is preferred, since args[0] may be a bare name that depends
    // on the search path; args[0] serves only when the path cannot be had.
    WString first = PlatformFileManager::DirGetModuleFilePath(program) ? WString(program) : args[0];
    // A quote at either end is taken as already quoted, so that no second pair is added.
    const bool quoted = !first.empty() && (first.front() == L'"' || first.back() == L'"');
    WString line = quoted ? first : Quoted(first);
    for (size_t i = 1; i < args.size(); ++i) {
        const WString& arg = args[i];
        line += L" ";
        const WString option = Lower(arg);
        // The value is quoted even without blanks in it: /p a.xml becomes /p "a.xml". `++i`
        // consumes it here so the loop does not add it again, and an option with nothing after it
        // falls through to the general case.
        if ((option == L"/p" || option == L"/l") && i + 1 < args.size()) {
            line += arg + L" " + Quoted(args[++i]);
        } else if (arg == L" ") {
            line += arg;  // the place of "/r"
        } else {
            line += NeedsQuotes(arg) ? Quoted(arg) : arg;
        }
    }
    return line;
}

void CTidewellCmd::PrintUsages() {
    static const wchar_t* const kUsage[] = {
        L"Encode from V4L2 cameras and ALSA sound inputs (or the built-in test source) to Glint Video",
        L"file or live streams.",
        L"",
        L"",
        L"USAGE: ",
        L"Corvane [/?]",
        L"Corvane [/p profile] [/l log_file]",
        L"  [/ap auth_string] [/ab auth_string] [/t dd:hh:mm] [/r] [/d] [/dvr] [/dvrstart] ",
        L"Corvane /g [/p profile]",
        L"Corvane /s [kaze_uid]",
        L"Corvane /u [kaze_uid]",
        L"Corvane /dvrstart [kaze_uid]",
        L"Corvane /dvrstop [kaze_uid]",
        L"Corvane /dvrstate [kaze_uid]",
        L"",
        L"Note:",
        L"  /?                   Display this help message.",
        L"  /p  profile          Specifies XML profile path. Default profile is taken if unspecified.",
        L"  /l  log_file         Specifies log file path and filename. Default path is taken if ",
        L"                       unspecified.",
        L"  /ap auth_string      Specifies authentication string for Primary Server.",
        L"  /ab auth_string      Specifies authentication string for Backup Server.",
        L"  /t  dd:hh:mm         Specifies time interval after which KAZE would be restarted.",
        L"  /r                   Register KAZE to start automatically at OS launch.",
        L"  /d                   Specifies the use of default values for those tags in the ",
        L"                       profile, which contain invalid values.",
        L"  /g                   Launches KAZE in GUI mode.",
        L"  /s  kaze_uid         Stops KAZE instance with given identifier.",
        L"                       Print all running KAZE instances if identifier is wrong or ",
        L"                       unspecified.",
        L"  /u  kaze_uid         Un-register KAZE with given identifier to not to start ",
        L"                       automatically at OS launch.",
        L"                       Prints all registered KAZE sessions if identifier is wrong",
        L"                       or unspecified.",
        L"  /dvrstart kaze_uid   kaze_uid is optional. Without kaze_uid, launches a new encoding",
        L"                       session and starts DVR immediately. With kaze_uid, immediately",
        L"                       starts DVR for KAZE with the given identifier.",
        L"                       Prints all running KAZE instances if identifier is wrong.",
        L"  /dvrstop kaze_uid    Immediately stops DVR for KAZE with the given identifier.",
        L"                       Prints all running KAZE instances if identifier is wrong or",
        L"                       unspecified.",
        L"  /dvrstate kaze_uid   Prints DVR status for KAZE with the given identifier.",
        L"                       Prints all running KAZE instances if identifier is wrong or",
        L"                       unspecified.",
        L"  /help                Open KAZE help.",
        L"",
        L"Where:",
        L"  auth_string       Authentication string.",
        L"                    Format depends on authentication module.",
        L"                    e.g. username:password.",
        L"  dd:hh:mm          dd:days, hh:hours, mm:minutes.",
        L"                    Must be max two digits positive integer.",
        L"  kaze_uid          KAZE Unique Identifier.",
        L"                    orvo_url+stream_name if streaming to Orvo.",
        L"                    Output file path if only encoding to file.",
        L"",
    };
    WString text;
    // Each entry gets its line break here, so the table holds none and an empty entry prints as a
    // blank line. The text is joined first and goes out in a single write.
    for (const wchar_t* line : kUsage) text += WString(line) + L"\n";
    WriteConsole(text);
}
