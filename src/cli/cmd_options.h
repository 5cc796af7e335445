// The option names of Corvane's command line, shared by its parser and by the code that builds a
// command line for another Corvane.
#pragma once

#include <string>

namespace CmdOptions {

// True for the options that never serve as another option's value: "/p", "/l", "/ap", "/ab", "/s",
// "/t", "/r", "/u", "/h", "/?", "/help", "/error", "/d", "/g", in any case. The DVR options are not
// among them.
bool IsOptionNamed(const std::wstring& arg);
std::wstring Lower(const std::wstring& text);

}  // namespace CmdOptions
