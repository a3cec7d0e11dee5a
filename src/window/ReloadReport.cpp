/*
 * Collects the outcome of a reload as lines of text and joins them into one message. The Add
 * methods format their lines at once, so DescribeReloadReport only has to arrange finished text
 * under localized headings.
 */
#include "window/ReloadReport.h"

#include "support/Errors.h"
#include "support/Text.h"
#include "xamlhost/LocalizedStrings.h"

namespace {

// An empty list adds nothing, not even its heading. The blank line goes in front only when text is
// already there, so the message never starts with one.
void Section(std::wstring& text, const wchar_t* headingKey, const std::vector<std::wstring>& lines) {
    if (lines.empty()) return;
    if (!text.empty()) text += L"\n\n";
    text += ReloadText(headingKey);
    for (const auto& line : lines) text += L"\n\u2022 " + line;
}

}  // namespace

std::wstring ReloadText(const wchar_t* key) { return std::wstring(GetLocalizedStringOrKey(key)); }

void ReloadReport::AddApplied(std::wstring_view what, std::wstring_view how) {
    Applied.push_back(std::wstring(what) + L": " + std::wstring(how));
}

void ReloadReport::AddFailure(std::wstring_view what) { AddFailure(what, ErrorOfCurrentException()); }

// Access denied, for example, gives "what: [0x80070005] - message"; the code goes through an
// unsigned type to match the format.
void ReloadReport::AddFailure(std::wstring_view what, const winrt::hresult_error& error) {
    Failed.push_back(std::wstring(what) + L": " +
                     FormatWide(L"[0x%08lX] - %s", static_cast<unsigned long>(static_cast<std::uint32_t>(error.code())),
                                std::wstring(ErrorMessageText(error)).c_str()));
}

void ReloadReport::AddNextStart(const std::vector<ConfigChange>& values) {
    for (const auto& value : values)
        NextStart.push_back(Utf8ToWide(FormatConfigPath(value.Path) + ": " + value.Message));
}

std::wstring ReloadReportTitle() { return ReloadText(L"ReloadReport/InstructionText"); }

std::wstring DescribeReloadReport(const ReloadReport& report) {
    // A kept copy alone is enough to count as a change, since the user must learn where it is.
    if (report.Applied.empty() && report.NextStart.empty() && report.Failed.empty() && report.KeptCopy.empty())
        return ReloadText(L"ReloadReport/NothingChangedText");
    std::wstring text;
    if (report.Applied.empty())
        text = ReloadText(L"ReloadReport/NothingAppliedText");
    else
        Section(text, L"ReloadReport/AppliedHeading", report.Applied);
    Section(text, L"ReloadReport/NextStartHeading", report.NextStart);
    Section(text, L"ReloadReport/FailedHeading", report.Failed);
    // The localized text is itself the format string, and the kept copy is its only argument.
    if (!report.KeptCopy.empty())
        text += L"\n\n" + FormatWide(ReloadText(L"ReloadReport/KeptCopyText").c_str(), report.KeptCopy.c_str());
    return text;
}
