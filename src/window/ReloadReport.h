#pragma once
// What a reload did, in plain words for the page that tells the user once it is over: what the
// running machine took, which of the file's values wait for the next start, which steps failed
// and why, and where the text the write-back replaced is kept.
#include <string>
#include <string_view>
#include <vector>

#include <winrt/base.h>

#include "config/ConfigChanges.h"

struct ReloadReport {
    std::vector<std::wstring> Applied;    // "what: how", one a change
    std::vector<std::wstring> NextStart;  // the file's values the machine runs without
    std::vector<std::wstring> Failed;     // "what: [0x...] - message"
    std::wstring KeptCopy;                // the file's text before the write-back, when it was kept

    // `what` and `how` are texts already meant for the user.
    void AddApplied(std::wstring_view what, std::wstring_view how);
    // Call inside a catch-all handler: the exception being handled is what went wrong.
    void AddFailure(std::wstring_view what);
    void AddFailure(std::wstring_view what, const winrt::hresult_error& error);
    void AddNextStart(const std::vector<ConfigChange>& values);
};

// The localized text under the given key (the report's keys are "ReloadReport/...").
std::wstring ReloadText(const wchar_t* key);

// The page's instruction: "The configuration was reloaded".
std::wstring ReloadReportTitle();
// The page's content, section by section; a reload that changed nothing says so.
std::wstring DescribeReloadReport(const ReloadReport& report);
