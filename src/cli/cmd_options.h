// The option names of Corvane's command line, shared by its parser and by the code that builds a
// command line for another Corvane.
#pragma once

#include <string>
#include <vector>

namespace CmdOptions {

// True for the options that never serve as another option's value: "/p", "/l", "/ap", "/ab", "/s",
// "/t", "/r", "/u", "/h", "/?", "/help", "/error", "/d", "/g", in any case. The DVR options are not
// among them.
bool IsOptionNamed(const std::wstring& arg);
std::wstring Lower(const std::wstring& text);

// The arguments of a saved command line (the inverse of CTidewellCmd::ArgVToWString): blanks
// separate arguments; one that begins with a double quote runs to the next double quote, or to the
// end, without the quotes, so "" is an empty argument. At most 1023 arguments of 1023 bytes each;
// longer ones are cut.
std::vector<std::string> ConvertStringToArgV(const std::string& text);

}  // namespace CmdOptions
