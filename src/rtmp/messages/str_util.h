// C-string helpers of the RTMP library: comparison, prefixes, number conversion, hex digits.
//
// Contract: pure functions over zero-terminated 8-bit text; a null argument gives the neutral
// result. Strings returned by CreateStr, ConcatStr and ConvertIntegerToString come from new[] and
// are freed by the caller with delete[]. Any thread.
#pragma once

bool StrEqual(const char* a, const char* b);
bool VarStrEqual(const char* a, const char* b, bool caseSensitive);
int StrCompare(const char* a, const char* b);
const char* StripPrefix(const char* text, const char* prefix);
const char* StripPrefixCaseSensitive(const char* text, const char* prefix);
const char* StrChr(const char* text, char c);
const char* S_StrStr(const char* text, const char* part);
int ToInt(const char* text);
int ParseHexChar(char c);
bool CharIsLower(char c);
bool CharIsUpper(char c);
bool CharIsAlpha(char c);
char* CreateStr(const char* text);
char* CreateStr(const char* text, int n);
char* ConcatStr(const char* a, const char* b);
char* ConvertIntegerToString(int value, int radix);
