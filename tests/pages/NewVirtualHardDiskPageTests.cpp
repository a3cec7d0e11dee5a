/*
 * Drives the page that creates virtual hard disks through its window, as a user would, and checks
 * the results on disk. The fixture opens the page on a thread of its own before a test and waits
 * for its window to go afterwards. Most checks pass through Create, which fills in both boxes,
 * clicks the button and returns the notice the page put up. That notice has to be closed before
 * the page takes input again or, after a success, closes itself. What was written is judged by
 * qemu-img and by the file's size, and the size parser is also tested alone, without a window.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>

#include "FilesTemporaryFolder.h"
#include "pages/NewVirtualHardDiskPage.h"
#include "pages/PageThreads.h"
#include "pages/PagesTestSupport.h"
#include "pages/ScriptedUserAgent.h"
#include "support/Text.h"
#include "xamlhost/LocalizedStrings.h"

namespace {

using namespace testing_pages;
using platform::xaml::ClickElement;
using platform::xaml::ReadElementText;
using platform::xaml::TypeIntoElement;

// What qemu-img makes of a file: its format and virtual size, from `qemu-img info`.
std::string ImageInfo(const std::filesystem::path& file) {
    std::string command = "qemu-img info --output=json '" + file.string() + "' 2>&1";
    // unique_ptr calls pclose just for a pipe that was opened. If popen fails, the loop below does
    // not run and the empty result makes the callers' searches fail.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    // fgets stores at most 255 characters and a terminator here, so a longer line arrives in
    // pieces that the appending joins again.
    std::array<char, 256> chunk{};
    while (pipe && fgets(chunk.data(), chunk.size(), pipe.get())) output += chunk.data();
    return output;
}

class NewVirtualHardDisk : public PageTest {
protected:
    void SetUp() override {
        StartNewVirtualHardDiskPageThread(owner_.Window());
        page_ = WaitForPageWindow(owner_.Window());
        ASSERT_NE(page_, nullptr);
    }
    // A test may have closed the page already, hence the IsWindow check. The wait keeps the owner
    // window and the temporary folder, which are destroyed after TearDown, alive for as long as
    // the page's window exists.
    void TearDown() override {
        if (IsWindow(page_)) platform::windowing::UserClose(page_);
        EXPECT_TRUE(WaitFor([&] { return !IsWindow(page_); }));
    }

    std::wstring Text(const wchar_t* name) { return ReadElementText(page_, name).value_or(L"<none>"); }

    // Creates the disk through the page and returns what the page reported.
    std::optional<Notice> Create(const std::wstring& name, const std::wstring& size) {
        EXPECT_TRUE(TypeIntoElement(page_, L"FileNameTextBox", name));
        EXPECT_TRUE(TypeIntoElement(page_, L"SizeTextBox", size));
        EXPECT_TRUE(ClickElement(page_, L"CreateButton"));
        return WaitForNotice(page_);
    }

    OwnerThread owner_;
    HWND page_ = nullptr;
    TemporaryFolder folder_;
};

}  // namespace

TEST(VirtualHardDiskSize, ParsesDecimalDigitsUpToSixtyFourBits) {
    // The limit is exact: 18446744073709551615 is 2^64 - 1 and parses, one more does not. Length
    // alone decides nothing, since 25 digits that are mostly leading zeros give 42. Arithmetic
    // that wrapped unnoticed would turn 2^64 into 0 and 100000000000000000000 into
    // 7766279631452241920, which is why both rows expect no value.
    constexpr auto largest = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const wchar_t* text;
        std::optional<std::uint64_t> size;
    } cases[] = {
        {L"0", 0},
        {L"1073741824", 1073741824},
        {L"0000000000000000000000042", 42},
        {L"18446744073709551615", largest},
        {L"18446744073709551616", std::nullopt},
        {L"100000000000000000000", std::nullopt},
        {L"", std::nullopt},
        {L"12a", std::nullopt},
        {L"-1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << WideToUtf8(c.text));
        EXPECT_EQ(Kivotos::ParseVirtualHardDiskSize(c.text), c.size);
    }
}

TEST_F(NewVirtualHardDisk, TheSizeBoxTakesOnlyDigitsAndKeepsWhatIsTypedEvenEmpty) {
    EXPECT_EQ(WindowText(page_), GetLocalizedStringOrKey(L"NewVirtualHardDiskPage/GridTitleTextBlock/Text").str());
    // The rows share one box and depend on their order. A refused text is dropped whole and the
    // previous one stays, so the six rows after the first still show 1024; stripping the bad
    // characters would instead turn "-5" into 5 and "1e9" into 19. The last row has more digits
    // than 64 bits can hold and is still accepted, because the range is not checked while typing.
    struct Case {
        const wchar_t* typed;
        const wchar_t* shown;
    } cases[] = {
        {L"1024", L"1024"},   {L"1024x", L"1024"}, {L"-5", L"1024"},
        {L"+5", L"1024"},     {L" 5", L"1024"},    {L"1e9", L"1024"},
        {L"\u0663", L"1024"},  // an Arabic-Indic digit
        {L"", L""},           {L"007", L"007"},    {L"123456789012345678901", L"123456789012345678901"},
    };
    EXPECT_EQ(Text(L"SizeTextBox"), L"0");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << WideToUtf8(c.typed));
        TypeIntoElement(page_, L"SizeTextBox", c.typed);
        EXPECT_EQ(Text(L"SizeTextBox"), c.shown);
    }
}

TEST_F(NewVirtualHardDisk, CreatesDynamicDisksInTheFormatOfTheExtensionAndThenCloses) {
    struct Case {
        const char* file;
        // qemu-img calls the VHD format "vpc".
        const char* format;
    } cases[] = {{"disk.vhdx", "\"format\": \"vhdx\""}, {"disk.vhd", "\"format\": \"vpc\""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The first disk uses the page from SetUp. That page closes after its success, so the
        // second disk needs a new one, and page_ must follow it for TearDown to watch the right
        // window.
        if (!IsWindow(page_)) {
            StartNewVirtualHardDiskPageThread(owner_.Window());
            page_ = WaitForPageWindow(owner_.Window());
            ASSERT_NE(page_, nullptr);
        }
        std::wstring path = folder_.Wide(c.file);
        auto notice = Create(path, L"1073741824");
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->instruction, GetLocalizedStringOrKey(L"NewVirtualHardDiskPage/SuccessInstructionText").str());
        EXPECT_EQ(notice->content,
                  FormatWide(GetLocalizedStringOrKey(L"NewVirtualHardDiskPage/SuccessContentText").c_str(),
                             path.c_str()));
        EXPECT_NE(notice->content.find(path), std::wstring::npos);
        EXPECT_TRUE(IsWindow(page_)) << "the page waits for the notice";
        CloseNotice(*notice);
        EXPECT_TRUE(WaitFor([&] { return !IsWindow(page_); })) << "the page closes after its notice";

        std::string info = ImageInfo(folder_ / c.file);
        EXPECT_NE(info.find(c.format), std::string::npos) << info;
        EXPECT_NE(info.find("\"virtual-size\": 1073741824"), std::string::npos) << info;
        // The limit is 64 MiB (67108864 bytes) against a virtual size of 1 GiB, which a fully
        // allocated image would exceed at once.
        EXPECT_LT(std::filesystem::file_size(folder_ / c.file), 64u << 20) << "dynamically expanding";
    }
}

TEST_F(NewVirtualHardDisk, WhatTheDiskServiceRefusesIsShownAndThePageStaysForAnotherTry) {
    // The existing file has known contents, so the check after the loop can tell that the refused
    // attempt did not overwrite it.
    WriteBytes(folder_ / "taken.vhdx", "keep me");
    struct Case {
        std::wstring name;
        HRESULT code;
    } cases[] = {
        {folder_.Wide("taken.vhdx"), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)},
        {folder_.Wide("missing/disk.vhdx"), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.name));
        auto notice = Create(c.name, L"1048576");
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->instruction, GetLocalizedStringOrKey(L"Messages/ErrorInstructionText").str());
        // rfind with position 0 matches at the start alone, so this is a prefix test. For
        // ERROR_FILE_EXISTS, which is 80, the prefix reads "[0x80070050] - ".
        EXPECT_EQ(notice->content.rfind(FormatWide(L"[0x%08lX] - ", static_cast<DWORD>(c.code)), 0), 0u)
            << WideToUtf8(notice->content);
        // The prefix is 15 characters long: ten for the code, two brackets and " - ". Anything
        // longer has text after it.
        EXPECT_GT(notice->content.size(), 15u) << "the system's text for the code follows";
        CloseNotice(*notice);
        EXPECT_TRUE(IsWindow(page_));
        EXPECT_EQ(Text(L"FileNameTextBox"), c.name) << "the inputs stay as they were";
        EXPECT_EQ(Text(L"SizeTextBox"), L"1048576");
    }
    EXPECT_EQ(ReadBytes(folder_ / "taken.vhdx"), "keep me");
    EXPECT_FALSE(std::filesystem::exists(folder_ / "missing"));

    // An empty name is the disk service's to refuse as well.
    auto notice = Create(L"", L"1048576");
    ASSERT_TRUE(notice);
    // The exact code is left open; 0x8007 is how an HRESULT made from a Win32 error begins.
    EXPECT_EQ(notice->content.rfind(L"[0x8007", 0), 0u) << WideToUtf8(notice->content);
    CloseNotice(*notice);
}

TEST_F(NewVirtualHardDisk, ASizeOfNothingOrBeyondSixtyFourBitsIsRefusedByThePageWithoutCreatingAnything) {
    struct Case {
        const wchar_t* size;
        const wchar_t* why;
    } cases[] = {
        {L"123456789012345678901", L"NewVirtualHardDiskPage/InvalidSizeText"},
        {L"0", L"NewVirtualHardDiskPage/ZeroSizeText"},
        {L"000", L"NewVirtualHardDiskPage/ZeroSizeText"},
        {L"", L"NewVirtualHardDiskPage/ZeroSizeText"},
    };
    // The parser yields no value for both the 21-digit text and the empty one, yet the page must
    // explain them differently: too large is an invalid size, while empty counts as zero, just
    // like "0" and "000".
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << WideToUtf8(c.size) << '"');
        auto notice = Create(folder_.Wide("refused.vhdx"), c.size);
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->content, FormatWide(L"[0x%08lX] - %s", static_cast<DWORD>(E_INVALIDARG),
                                              GetLocalizedStringOrKey(c.why).c_str()));
        CloseNotice(*notice);
        EXPECT_FALSE(std::filesystem::exists(folder_ / "refused.vhdx"));
        EXPECT_TRUE(IsWindow(page_));
        EXPECT_EQ(Text(L"SizeTextBox"), c.size) << "the box keeps what was typed";
    }
}

TEST_F(NewVirtualHardDisk, BrowsingFillsInTheChosenPathAndCancellingLeavesTheName) {
    ScopedScriptedUserAgent agent;
    // The answers are used up in order: the first click gets a cancel, the second a path. They are
    // queued before the clicks because a dialog that finds no answer waiting counts as cancelled.
    agent->Answer(std::nullopt);
    agent->Answer(folder_.Wide("chosen"));
    EXPECT_TRUE(TypeIntoElement(page_, L"FileNameTextBox", L"typed.vhd"));

    EXPECT_TRUE(ClickElement(page_, L"FileNameBrowseButton"));
    auto seen = agent->WaitForRequests(1);
    ASSERT_EQ(seen.size(), 1u);
    const auto& request = seen[0].request;
    EXPECT_TRUE(request.save);
    EXPECT_EQ(request.owner, page_);
    EXPECT_TRUE(seen[0].ownerDisabled);
    // Tests that the bits of the mask are all set and leaves the dialog free to have others.
    EXPECT_EQ(request.options & 0x2000048u, 0x2000048u);
    EXPECT_EQ(request.fileTypes, (std::vector<std::pair<std::wstring, std::wstring>>{{L"VHDX (*.vhdx)", L"*.vhdx"},
                                                                                     {L"VHD (*.vhd)", L"*.vhd"}}));
    // File type indexes count from one, so this preselects VHDX.
    EXPECT_EQ(request.fileTypeIndex, 1u);
    EXPECT_EQ(request.defaultExtension, L"vhdx");
    // The request is recorded before the dialog returns, so the test waits for the page to take
    // input again before it reads the box and clicks a second time.
    EXPECT_TRUE(WaitFor([&] { return IsWindowEnabled(page_) != FALSE; }));
    EXPECT_EQ(Text(L"FileNameTextBox"), L"typed.vhd");

    EXPECT_TRUE(ClickElement(page_, L"FileNameBrowseButton"));
    // The answer was "chosen" without an extension; the default one is expected to be added to it.
    EXPECT_TRUE(WaitFor([&] { return Text(L"FileNameTextBox") == folder_.Wide("chosen.vhdx"); }))
        << WideToUtf8(Text(L"FileNameTextBox"));
}

TEST_F(NewVirtualHardDisk, CancelClosesThePage) {
    EXPECT_TRUE(ClickElement(page_, L"CancelButton"));
    EXPECT_TRUE(WaitFor([&] { return !IsWindow(page_); }));
    EXPECT_TRUE(WaitFor([&] { return IsWindowEnabled(owner_.Window()) != FALSE; }));
}
