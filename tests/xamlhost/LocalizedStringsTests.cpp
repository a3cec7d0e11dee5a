/*
 * Checks the lookup of user-visible texts by key, and how its two functions differ when a key has
 * no text. GetLocalizedString hands back the caller's fallback, while GetLocalizedStringOrKey
 * hands back the key itself. A resource file that cannot be found is a separate case, which must
 * surface as an exception. The key list has to be kept in step with the program by hand, since
 * nothing here gathers the keys from it.
 */
#include <gtest/gtest.h>

#include "platform/xaml/ApplicationFolder.h"
#include "xamlhost/LocalizedStrings.h"

TEST(LocalizedStrings, KnownKeysGiveTheirTextAndUnknownKeysTheFallback) {
    EXPECT_EQ(GetLocalizedString(L"Messages/ErrorInstructionText", L"fallback"),
              L"Kivotos could not complete the operation");
    EXPECT_EQ(GetLocalizedString(L"Messages/NoSuchText", L"[fallback text]"), L"[fallback text]");
    EXPECT_EQ(GetLocalizedStringOrKey(L"Messages/NoSuchText"), L"Messages/NoSuchText");
    EXPECT_EQ(GetLocalizedStringOrKey(L""), L"");
}

// Every key the program asks for has a text, and the texts that are formats take one path.
TEST(LocalizedStrings, EveryKeyTheProgramUsesHasAText) {
    const wchar_t* keys[] = {
        L"Messages/AccessDeniedInstructionText",
        L"Messages/AccessDeniedContentText",
        L"Messages/HyperVNotAvailableInstructionText",
        L"Messages/HyperVNotAvailableContentText",
        L"Messages/VMMSNotAvailableInstructionText",
        L"Messages/VMMSNotAvailableContentText",
        L"Messages/ErrorInstructionText",
        L"MainWindow/SettingsInstructionText",
        L"MainWindow/SettingsContentText",
        L"AboutPage/GridTitleTextBlock/Text",
        L"ExitConfirmationPage/GridTitleTextBlock/Text",
        L"ReloadConfirmationPage/GridTitleTextBlock/Text",
        L"NewVirtualHardDiskPage/GridTitleTextBlock/Text",
        L"NewVirtualHardDiskPage/SuccessInstructionText",
        L"NewVirtualHardDiskPage/SuccessContentText",
        L"QuickStartPage/GridTitleTextBlock/Text",
        L"QuickStartPage/VirtualImagePathTip",
        L"QuickStartPage/VirtualDiskPathTip",
        L"QuickStartPage/ConfigurationFileTypeName",
        L"QuickStartPage/ConfigurationNameTip",
        L"QuickStartPage/SuccessInstructionText",
        L"QuickStartPage/SuccessContentText",
    };
    for (auto key : keys) {
        SCOPED_TRACE(key);
        auto text = GetLocalizedString(key, L"");
        // The fallback passed above is empty, so a key without a text shows up here as an empty
        // result.
        EXPECT_FALSE(text.empty());
        std::wstring_view view(text);
        std::size_t percent = view.find(L'%');
        // Keys containing SuccessContentText name format strings: their first percent sign must
        // begin %s and no second one may follow, so even an escaped %% fails. The other texts may
        // hold no percent sign at all.
        if (std::wstring_view(key).find(L"SuccessContentText") != std::wstring_view::npos) {
            EXPECT_EQ(view.substr(percent, 2), L"%s");
            EXPECT_EQ(view.find(L'%', percent + 1), std::wstring_view::npos);
        } else {
            EXPECT_EQ(percent, std::wstring_view::npos);
        }
    }
}

TEST(LocalizedStrings, AMissingResourceFileIsAnErrorNotAFallback) {
    // Needs a name: an unnamed temporary would be destroyed at the end of this statement, before
    // the lookup runs.
    platform::xaml::ScopedResourceFolder nowhere("/nonexistent/kivotos-resources");
    try {
        GetLocalizedStringOrKey(L"Messages/ErrorInstructionText");
        ADD_FAILURE() << "no error";
    } catch (const winrt::hresult_error& error) {
        EXPECT_EQ(error.code(), HRESULT_FROM_WIN32(ERROR_MRM_MAP_NOT_FOUND));
    }
}
