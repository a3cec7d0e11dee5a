#pragma once
// The separator of path components on this platform ('\' on Windows; '/' elsewhere, where
// '\' is an ordinary character of a name).
inline constexpr wchar_t WindowsPathSeparator = L'\\';

wchar_t PreferredPathSeparator() noexcept;
bool IsPathSeparator(wchar_t c) noexcept;
