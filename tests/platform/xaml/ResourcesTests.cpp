/*
 * Checks how texts files become the resource map. A key is looked up whole and yields a candidate
 * for each file that holds it, the main file's before those of the language folders. Files that
 * cannot be read make the request for the map fail, and such a failure is not kept.
 */
#include <gtest/gtest.h>

#include <winrt/Windows.ApplicationModel.Resources.h>

#include "TestResources.h"

namespace {

using winrt::Windows::ApplicationModel::Resources::Core::ResourceManager;

}  // namespace

TEST(ApplicationTexts, CandidatesComeFromTheMainFileThenEachLanguage) {
    TemporaryResources resources;
    resources.Write("Resources.resw", TemporaryResources::Texts(
                                          {{"Page/Title", "Title"}, {"Page/Multi", "Line one\nLine two &amp; more"}}));
    // The folder's name becomes the candidate's Language.
    resources.Write("de-DE/Resources.resw",
                    TemporaryResources::Texts({{"Page/Title", "Titel"}, {"Page/OnlyGerman", "Nur deutsch"}}));
    auto map = ResourceManager::Current().MainResourceMap();
    auto title = map->Lookup(L"Page/Title").Candidates();
    ASSERT_EQ(title.Size(), 2u);
    EXPECT_EQ(title.GetAt(0).ValueAsString(), L"Title");
    EXPECT_EQ(title.GetAt(1).ValueAsString(), L"Titel");
    EXPECT_EQ(title.GetAt(1).Language(), L"de-DE");
    // Index 0 is the first file that has the key, not the main file as such: this key exists only
    // in German.
    EXPECT_EQ(map->Lookup(L"Page/OnlyGerman").Candidates().GetAt(0).ValueAsString(), L"Nur deutsch");
    // Texts writes values unescaped, so the entry carries "&amp;" and reading turns it into "&".
    EXPECT_EQ(map->Lookup(L"Page/Multi").Candidates().GetAt(0).ValueAsString(), L"Line one\nLine two & more");
    // "Page" is only the beginning of other keys and not a key itself.
    EXPECT_FALSE(map->HasKey(L"Page"));
    EXPECT_THROW(map->Lookup(L"Page/Missing"), winrt::hresult_error);
    EXPECT_THROW(title.GetAt(2), winrt::hresult_error);
}

TEST(ApplicationTexts, UnreadableResourceFilesAreErrorsOfTheLookup) {
    constexpr HRESULT notFound = HRESULT_FROM_WIN32(ERROR_MRM_MAP_NOT_FOUND);
    TemporaryResources resources;
    struct Case {
        const char* name;
        const char* text;  // null: no file
    };
    for (auto [name, text] :
         {Case{"missing", nullptr}, Case{"malformed", "<root><data name="}, Case{"not a texts file", "<html/>"}}) {
        SCOPED_TRACE(name);
        // Removing a file that is not there is no error, which the first case needs.
        std::filesystem::remove(resources.Folder() / "Resources.resw");
        if (text) resources.Write("Resources.resw", text);
        // Each case has to read the folder anew and not meet the result of an earlier one.
        platform::xaml::ResetResourceCache();
        try {
            ResourceManager::Current().MainResourceMap();
            ADD_FAILURE() << "read";
        } catch (const winrt::hresult_error& error) {
            EXPECT_EQ(error.code(), notFound);
            EXPECT_NE(std::wstring_view(error.message()).find(L"Resources.resw"), std::wstring_view::npos);
        }
    }
    // Once the file is there, the next lookup reads it.
    resources.Write("Resources.resw", TemporaryResources::Texts({{"Key", "Value"}}));
    EXPECT_TRUE(ResourceManager::Current().MainResourceMap()->HasKey(L"Key"));
}
