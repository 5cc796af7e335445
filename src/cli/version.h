// The version and notice lines the command-line programs print in their banners.
#pragma once

// GetVersionInfo answers this text whatever key it is asked for.
inline constexpr const wchar_t* kCorvaneVersion = L"3.1.0.8703";
inline constexpr const wchar_t* kCorvaneNotice = L"Copyright (c) Velkor. All rights reserved.";

inline const wchar_t* GetVersionInfo(const char* /*key*/) { return kCorvaneVersion; }
