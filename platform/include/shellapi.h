/*
 * Describes a request to open something through the shell in one record that is both input and
 * output: the caller fills in the verb, file and options, and ShellExecuteExW writes the outcome
 * back into it.
 */
#pragma once
// Opening files and addresses through the shell.
#include <minwindef.h>

struct HWND__;
using HWND = HWND__*;
struct HKEY__;
using HKEY = HKEY__*;

#define SEE_MASK_DEFAULT 0x00000000u
#define SEE_MASK_NOCLOSEPROCESS 0x00000040u
#define SEE_MASK_FLAG_NO_UI 0x00000400u

// Below 33 in hInstApp: why the request failed.
#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_NOASSOC 31

#ifndef SW_SHOWNORMAL
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOW 5
#define SW_SHOWDEFAULT 10
#endif

struct SHELLEXECUTEINFOW {
    // Set to sizeof(SHELLEXECUTEINFOW) before the call.
    DWORD cbSize;
    ULONG fMask;
    HWND hwnd;
    LPCWSTR lpVerb;
    LPCWSTR lpFile;
    LPCWSTR lpParameters;
    LPCWSTR lpDirectory;
    int nShow;
    HINSTANCE hInstApp;
    void* lpIDList;
    LPCWSTR lpClass;
    HKEY hkeyClass;
    DWORD dwHotKey;
    union {
        HANDLE hIcon;
        HANDLE hMonitor;
    } DUMMYUNIONNAME;
    // Filled in only when fMask has SEE_MASK_NOCLOSEPROCESS; the caller then closes it.
    HANDLE hProcess;
};
using LPSHELLEXECUTEINFOW = SHELLEXECUTEINFOW*;

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* executeInfo) noexcept;
