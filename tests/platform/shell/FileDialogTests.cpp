/*
 * Checks the open and save dialogs without a person: a scripted agent stands in for the user, so a
 * test sets an answer, calls Show and examines what the dialog asked and what it returned. The
 * answer has to be set before Show, because Show asks for it and returns the outcome. Each test
 * gets its own owner window, agent and temporary folder from the fixture.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <combaseapi.h>
#include <shobjidl.h>
#include <winrt/base.h>
#include <winuser.h>

#include "FilesTemporaryFolder.h"
#include "pages/ScriptedUserAgent.h"
#include "platform/testing/WindowingTest.h"

namespace {

using testing_pages::ScopedScriptedUserAgent;

class FileDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        // A class name can be registered once per process, and a second attempt would fail, so the
        // static runs this for the first test only. It also keeps the result, so a failed
        // registration stops the later tests too.
        static const bool registered = [] {
            WNDCLASSEXW windowClass{};
            windowClass.cbSize = sizeof(windowClass);
            windowClass.lpfnWndProc = DefWindowProcW;
            windowClass.lpszClassName = L"KivotosDialogOwner";
            return RegisterClassExW(&windowClass) != 0;
        }();
        ASSERT_TRUE(registered);
        owner_ = CreateWindowExW(0, L"KivotosDialogOwner", L"owner", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                 nullptr, nullptr, nullptr);
        ASSERT_NE(owner_, nullptr);
    }
    // Also covers a test that has already destroyed the owner itself, as no handle is passed here.
    void TearDown() override { platform::windowing::ResetThreadWindows(); }

    template <class Interface>
    static winrt::com_ptr<Interface> Create(REFCLSID classId) {
        winrt::com_ptr<Interface> dialog;
        // A failure is only noted here, and the caller gets a null pointer.
        EXPECT_EQ(CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(dialog.put())), S_OK);
        return dialog;
    }

    static std::wstring Name(IShellItem* item, SIGDN form) {
        LPWSTR name = nullptr;
        EXPECT_EQ(item->GetDisplayName(form, &name), S_OK);
        // Copied before the shell's string is freed. A failed call leaves name null, which gives
        // an empty text and makes CoTaskMemFree do nothing.
        std::wstring text = name ? name : L"";
        CoTaskMemFree(name);
        return text;
    }

    HWND owner_ = nullptr;
    ScopedScriptedUserAgent agent_;
    TemporaryFolder folder_;
};

}  // namespace

TEST_F(FileDialogs, ShowAsksTheAgentWithEverythingTheDialogWasGiven) {
    // The file has to be there, since the options an open dialog starts with include
    // FOS_FILEMUSTEXIST.
    WriteBytes(folder_ / "image.iso", "iso");
    agent_->Answer(folder_.Wide("image.iso"));
    auto dialog = Create<IFileOpenDialog>(CLSID_FileOpenDialog);

    FILEOPENDIALOGOPTIONS options = 0;
    ASSERT_EQ(dialog->GetOptions(&options), S_OK);
    EXPECT_EQ(options, static_cast<DWORD>(FOS_PATHMUSTEXIST | FOS_FILEMUSTEXIST | FOS_NOCHANGEDIR));
    COMDLG_FILTERSPEC types[] = {{L"VHDX (*.vhdx)", L"*.vhdx"}, {L"VHD (*.vhd)", L"*.vhd"}};
    // Added to the options just read, so the path and file checks stay switched on.
    ASSERT_EQ(dialog->SetOptions(options | 0x2000048), S_OK);
    ASSERT_EQ(dialog->SetFileTypes(2, types), S_OK);
    EXPECT_EQ(dialog->SetFileTypes(2, types), E_UNEXPECTED) << "the list is set once";
    ASSERT_EQ(dialog->SetTitle(L"Pick one"), S_OK);
    // File types count from 1, so 2 selects the VHD entry, the last of the two.
    ASSERT_EQ(dialog->SetFileTypeIndex(2), S_OK);
    ASSERT_EQ(dialog->SetDefaultExtension(L"vhdx"), S_OK);
    winrt::com_ptr<IShellItem> none;
    // The same error marks a dialog that was cancelled or whose answer was refused, as the tests
    // below show.
    EXPECT_EQ(dialog->GetResult(none.put()), E_UNEXPECTED) << "nothing is chosen before Show";

    ASSERT_EQ(dialog->Show(owner_), S_OK);
    EXPECT_TRUE(IsWindowEnabled(owner_)) << "the owner is given back after the dialog";
    auto seen = agent_->Requests();
    // Stops here when nothing was asked, since the first request is read next.
    ASSERT_EQ(seen.size(), 1u);
    const auto& request = seen[0].request;
    // The agent saw the owner disabled while it was being asked, and the check after Show found it
    // enabled again: together they show that the dialog is modal.
    EXPECT_TRUE(seen[0].ownerDisabled);
    EXPECT_FALSE(request.save);
    EXPECT_EQ(request.owner, owner_);
    EXPECT_EQ(request.title, L"Pick one");
    EXPECT_EQ(request.defaultExtension, L"vhdx");
    EXPECT_EQ(request.fileTypeIndex, 2u);
    EXPECT_EQ(request.options, options | 0x2000048);
    EXPECT_EQ(request.fileTypes, (std::vector<std::pair<std::wstring, std::wstring>>{{L"VHDX (*.vhdx)", L"*.vhdx"},
                                                                                     {L"VHD (*.vhd)", L"*.vhd"}}));

    winrt::com_ptr<IShellItem> item;
    ASSERT_EQ(dialog->GetResult(item.put()), S_OK);
    // One item gives two names: the full path for the file system form and the bare file name for
    // the display form.
    EXPECT_EQ(Name(item.get(), SIGDN_FILESYSPATH), folder_.Wide("image.iso"));
    EXPECT_EQ(Name(item.get(), SIGDN_NORMALDISPLAY), L"image.iso");
}

// An empty answer stands for Cancel. The owner must be enabled again on this path too, and the
// item pointer must stay null.
TEST_F(FileDialogs, CancelMeansNoChoice) {
    auto dialog = Create<IFileSaveDialog>(CLSID_FileSaveDialog);
    agent_->Answer(std::nullopt);
    EXPECT_EQ(dialog->Show(owner_), HRESULT_FROM_WIN32(ERROR_CANCELLED));
    EXPECT_TRUE(IsWindowEnabled(owner_));
    winrt::com_ptr<IShellItem> item;
    EXPECT_EQ(dialog->GetResult(item.put()), E_UNEXPECTED);
    EXPECT_FALSE(item);
}

// The dialog checks a typed answer as it checks what a person types.
TEST_F(FileDialogs, TheAnswerIsCompletedAndCheckedAgainstTheOptions) {
    // The extension is added only where there is none: "machine" becomes "machine.kvt", while
    // "my.machine" keeps its own ending. "sub/.." is folded away. Saving needs an existing folder
    // but not an existing file, hence the path error for "missing". Opening needs a file, so both
    // the absent name and the folder "sub" give the file error.
    std::filesystem::create_directories(folder_ / "sub");
    WriteBytes(folder_ / "there.kvt", "x");
    struct Case {
        bool save;
        std::wstring answer;
        HRESULT result;
        std::wstring path;
    } cases[] = {
        {true, folder_.Wide("machine"), S_OK, folder_.Wide("machine.kvt")},
        {true, folder_.Wide("sub/../my.machine"), S_OK, folder_.Wide("my.machine")},
        {true, folder_.Wide("missing/machine.kvt"), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), L""},
        {false, folder_.Wide("there.kvt"), S_OK, folder_.Wide("there.kvt")},
        {false, folder_.Wide("absent.kvt"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L""},
        {false, folder_.Wide("sub"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::filesystem::path(c.answer).string());
        // Each case uses a new dialog, so a result cannot carry over from the case before. Both
        // kinds are reduced to IFileDialog to share the steps below.
        winrt::com_ptr<IFileDialog> dialog;
        if (c.save)
            dialog = Create<IFileSaveDialog>(CLSID_FileSaveDialog).as<IFileDialog>();
        else
            dialog = Create<IFileOpenDialog>(CLSID_FileOpenDialog).as<IFileDialog>();
        ASSERT_EQ(dialog->SetDefaultExtension(L"kvt"), S_OK);
        agent_->Answer(c.answer);
        // A null owner is allowed, unlike the destroyed window in the next test.
        EXPECT_EQ(dialog->Show(nullptr), c.result);
        winrt::com_ptr<IShellItem> item;
        if (c.result == S_OK) {
            ASSERT_EQ(dialog->GetResult(item.put()), S_OK);
            EXPECT_EQ(Name(item.get(), SIGDN_FILESYSPATH), c.path);
        } else {
            EXPECT_EQ(dialog->GetResult(item.put()), E_UNEXPECTED);
        }
    }
}

TEST_F(FileDialogs, AnOwnerThatIsNoWindowIsRefused) {
    auto dialog = Create<IFileOpenDialog>(CLSID_FileOpenDialog);
    // The handle keeps its value after the window is gone, which is what Show is meant to notice.
    HWND gone = owner_;
    DestroyWindow(owner_);
    EXPECT_EQ(dialog->Show(gone), HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE));
    // The owner is checked before the agent is asked, so no request reaches it.
    EXPECT_TRUE(agent_->Requests().empty());
}
