// The product's own folder, below the user's settings folder and the per-user state folder: every
// program and layer of the product keeps its settings and state there (the start-up profile, the
// device settings, the relaunch list, the session registry, the crash log).
#pragma once

inline constexpr wchar_t kProductFolder[] = L"Velkor/Halvane 3.1";
