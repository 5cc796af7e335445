// Command lines for another Corvane without their authentication strings.
#include "cli/corvane_child.h"

#include "base/text/text_conversion.h"
#include "cli/cmd_options.h"

namespace CorvaneChild {

namespace {

std::wstring Wide(const std::string& text) { return PlatformStringConversion::PlatformUTF8ToUTF32(text); }

}  // namespace

// Walks the arguments once, moving the index past each value it consumes so that a value is not
// read as an option. A string is left untouched when its option is absent, and when an option is
// repeated the last value wins.
void TakeAuthentication(std::vector<std::string>& args, std::optional<std::string>& primary,
                        std::optional<std::string>& backup) {
    std::vector<std::string> kept;
    for (size_t i = 0; i < args.size(); ++i) {
        // The program's own path at index 0 gets an empty option name, so it is kept whatever it
        // reads.
        const std::wstring option = i == 0 ? std::wstring() : CmdOptions::Lower(Wide(args[i]));
        const bool hasNext = i + 1 < args.size();
        const bool nextIsOption = hasNext && CmdOptions::IsOptionNamed(Wide(args[i + 1]));
        if (option == L"/ap" || option == L"/ab") {
            // With no value to take, the option still yields an empty string, which differs from
            // an option that was not given.
            std::string value;
            if (hasNext && !nextIsOption) value = args[++i];
            (option == L"/ap" ? primary : backup) = value;
            continue;
        }
        kept.push_back(args[i]);
        // Values of other options are theirs, even when they read "/ap".
        const bool takesValue = option == L"/p" || option == L"/l" || option == L"/t" || option == L"/error" ||
                                ((option == L"/s" || option == L"/u") && !nextIsOption) ||
                                ((option == L"/dvrstart" || option == L"/dvrstop" || option == L"/dvrstate") &&
                                 hasNext && !args[i + 1].empty() && args[i + 1][0] != '/');
        // Keeps the value together with its option. In "/p /ap /ap x" the first "/ap" is the value
        // of "/p" and stays; the second is taken out with x.
        if (takesValue && hasNext) kept.push_back(args[++i]);
    }
    args.swap(kept);
}

std::vector<std::string> AuthenticationEnvironment(const std::optional<std::string>& primary,
                                                   const std::optional<std::string>& backup) {
    std::vector<std::string> environment;
    // A string that is set but empty still gives an entry, the name followed by "=" alone; one
    // that is not set gives none.
    if (primary) environment.push_back(std::string(kPrimaryAuthVariable) + "=" + *primary);
    if (backup) environment.push_back(std::string(kBackupAuthVariable) + "=" + *backup);
    return environment;
}

}  // namespace CorvaneChild
