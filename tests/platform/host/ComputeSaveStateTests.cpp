/*
 * Saves machines to a file and creates new ones from it, checking the good path, the refusals and
 * the access rights of the files. SaveMachine takes a machine through create, start, change,
 * pause, save and terminate; RestoringDocument then names the saved file in a new machine's
 * document. A saved file must be granted to the machine before a creation can read it. The failure
 * tests check that a bad file registers no system, and that a failed save leaves the machine
 * paused and its disk untouched.
 */
#include "ComputeTestSupport.h"

#include <sys/stat.h>

#include <computecore.h>

#include "platform/host/compute/ComputeHost.h"
#include "platform/host/console/GuestScreenRegistry.h"

using namespace computetest;
using platform::host::ComputeSystemState;

namespace {

class ComputeSaveState : public ComputeTest {
protected:
    // The path goes in as it is, so a test can also pass one that the save must refuse.
    std::string SaveOptions(const std::string& path) {
        return json{{"SaveStateFilePath", path}, {"SaveType", "ToFile"}}.dump();
    }

    // A machine that ran, was changed while running, and was saved to `path` and stopped, as
    // the program does it when the user closes the window with "save".
    void SaveMachine(const std::string& id, const std::string& path) {
        // The handle lives only as long as this helper, and the machine is terminated before the
        // end, so the id is free for the restoring test.
        TestSystem system;
        ASSERT_EQ(system.Create(id, MachineDocument(id)).code, S_OK);
        ASSERT_EQ(system.Start().code, S_OK);
        ASSERT_EQ(system
                      .Modify(json{{"ResourcePath", "VirtualMachine/ComputeTopology/Memory/SizeInMB"},
                                   {"RequestType", "Update"},
                                   {"Settings", 6144}})
                      .code,
                  S_OK);
        // This size differs from the start state and is saved with the machine; the restore test
        // expects to find it again.
        ASSERT_TRUE(platform::host::SetGuestScreenSize(id, {1280, 1024}));
        // The save is made from the paused state. It leaves the system in "Saved", still present,
        // so it is terminated afterwards.
        ASSERT_EQ(system.Pause().code, S_OK);
        auto saved = system.Save(SaveOptions(path));
        ASSERT_EQ(saved.code, S_OK) << saved.document;
        EXPECT_EQ(system.State(), "Saved");
        ASSERT_EQ(system.Terminate().code, S_OK);
    }

    json RestoringDocument(const std::string& id, const std::string& path) {
        auto document = MachineDocument(id);
        document["VirtualMachine"]["RestoreState"] = {{"SaveStateFilePath", path}};
        return document;
    }
};

TEST_F(ComputeSaveState, AMachineResumesFromItsSavedState) {
    auto path = PathOf("Saved.SaveState.vmrs");
    SaveMachine("Saved", path);
    // A failed assertion inside SaveMachine leaves only that helper, so the test has to stop
    // itself before it uses a file that may not exist.
    if (HasFatalFailure()) return;
    std::string head(8, '\0');
    std::ifstream(path, std::ios::binary).read(head.data(), 8);
    // The length is given so that exactly eight bytes are compared. Had the file been shorter,
    // zero bytes would remain in `head` and the comparison would fail.
    EXPECT_EQ(head, std::string("KVTSAVE\x1A", 8));

    // Having written the file does not give the machine access to it. Without this the creation
    // fails with E_ACCESSDENIED, as the next test shows.
    Grant("Saved", path);
    TestSystem restored;
    auto created = restored.Create("Saved", RestoringDocument("Saved", path));
    ASSERT_EQ(created.code, S_OK) << created.document;
    auto info = platform::host::FindComputeSystem("Saved");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->RestoredFrom, path);
    EXPECT_EQ(info->GuestScreen, (platform::host::GuestScreenSize{1280, 1024})) << "the guest comes back as it was";
    EXPECT_EQ(info->State, ComputeSystemState::Created);
    // Its screen says so until the restored guest shows its picture, which it does as it runs.
    auto screen = platform::host::FindGuestScreen(info->RuntimeId);
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->Waiting, platform::host::GuestScreenStatus::Kind::Restoring);
    ASSERT_EQ(restored.Start().code, S_OK);
    EXPECT_EQ(restored.State(), "Running");
    EXPECT_EQ(platform::host::FindGuestScreen(info->RuntimeId)->Waiting, platform::host::GuestScreenStatus::Kind::None);
}

TEST_F(ComputeSaveState, ASavedStateThatCannotBeRestoredFailsTheCreation) {
    auto good = PathOf("Good.SaveState.vmrs");
    SaveMachine("Good", good);
    auto other = PathOf("Other.SaveState.vmrs");
    SaveMachine("Other", other);
    if (HasFatalFailure()) return;
    std::string bytes;
    {
        std::ifstream file(good, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    std::string damaged = bytes;
    // Flips one bit near the end and keeps the length, so only a check of the contents can notice
    // it.
    damaged[damaged.size() - 3] ^= 0x20;
    struct Case {
        const char* name;
        std::string path;
        HRESULT code;
        // Part of the expected message. Most cases share ERROR_INVALID_DATA, so the code alone
        // would not show which check refused the file.
        const char* mentions;
    } cases[] = {
        {"missing", PathOf("Missing.SaveState.vmrs"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "does not exist"},
        {"foreign", WriteFile("foreign.vmrs", "MZ\x90\x00 not ours at all, longer than the header of ours"),
         HRESULT_FROM_WIN32(ERROR_INVALID_DATA), "not a saved state"},
        {"truncated", WriteFile("truncated.vmrs", bytes.substr(0, bytes.size() - 10)),
         HRESULT_FROM_WIN32(ERROR_INVALID_DATA), "cut short"},
        {"header only", WriteFile("header.vmrs", bytes.substr(0, 20)), HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
         "cut short"},
        {"damaged", WriteFile("damaged.vmrs", damaged), HRESULT_FROM_WIN32(ERROR_INVALID_DATA), "damaged"},
        {"another machine's", other, HRESULT_FROM_WIN32(ERROR_INVALID_DATA), "holds the compute system 'Other'"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Existing files are granted, so the refusal comes from their contents and not from
        // missing access. The missing one cannot be granted and must be reported as not found.
        if (std::filesystem::exists(testCase.path)) Grant("Good", testCase.path);
        TestSystem system;
        auto result = system.Create("Good", RestoringDocument("Good", testCase.path));
        EXPECT_EQ(result.code, testCase.code);
        EXPECT_NE(result.Message().find(testCase.mentions), std::string::npos) << result.Message();
        // A failed creation must not keep the id, which the next case uses again.
        EXPECT_FALSE(platform::host::FindComputeSystem("Good"));
    }
    // The sound file was never granted, as no case above uses it, so access is the only thing left
    // to refuse here.
    TestSystem ungranted;
    EXPECT_EQ(ungranted.Create("Good", RestoringDocument("Good", good)).code, E_ACCESSDENIED);
}

TEST_F(ComputeSaveState, ASaveThatCannotBeMadeLeavesThePausedMachineAsItWas) {
    TestSystem system;
    auto document = MachineDocument("Keep");
    ASSERT_EQ(system.Create("Keep", document).code, S_OK);
    ASSERT_EQ(system.Start().code, S_OK);
    ASSERT_EQ(system.Pause().code, S_OK);
    // The machine's own disk file, taken from its document, is the target of the last case: a save
    // must not overwrite it.
    std::string disk = document["VirtualMachine"]["Devices"]["Scsi"][ControllerName]["Attachments"]["0"]["Path"];
    struct Case {
        const char* name;
        std::string options;
        HRESULT code;
    } cases[] = {
        {"no options", "", E_INVALIDARG},
        {"not JSON", "SaveType=ToFile", HCS_E_INVALID_JSON},
        {"unknown member", R"({"SaveType":"ToFile","SaveStateFilePath":"/tmp/x","Compress":true})", HCS_E_INVALID_JSON},
        {"as template", R"({"SaveType":"AsTemplate"})", HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)},
        {"no path", R"({"SaveType":"ToFile"})", HCS_E_INVALID_JSON},
        {"relative path", SaveOptions("Keep.SaveState.vmrs"), E_INVALIDARG},
        {"missing folder", SaveOptions(PathOf("gone/Keep.SaveState.vmrs")), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
        {"over its own disk", SaveOptions(disk), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto result = system.Save(testCase.options);
        EXPECT_EQ(result.code, testCase.code) << result.document;
        // Checked after each case, which also means that the next one starts from the same paused
        // machine.
        EXPECT_EQ(system.State(), "Paused");
    }
    std::ifstream diskFile(disk);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(diskFile), {}), RawDisk());
    // The save reports the missing folder and does not create it.
    EXPECT_FALSE(std::filesystem::exists(PathOf("gone")));
    EXPECT_EQ(system.Resume().code, S_OK) << "the program resumes the machine after a failed save";
}

// The guest state (keys, UEFI variables), the runtime state and the saved state (the guest's
// memory) are the owner's alone, whatever the umask allows.
TEST_F(ComputeSaveState, TheMachinesStateFilesAreTheOwnersAlone) {
    auto modeOf = [](const std::string& path) {
        struct stat status {};
        // A file that cannot be examined yields 07777, which never equals 0600, so a missing file
        // fails the check.
        return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 07777u;
    };
    // A mask of 0 removes nothing, so a file made with wide rights would keep them. 0277 takes
    // away even the owner's write right: creating with 0600 alone would leave 0400, so the mode
    // has to be set regardless of the mask.
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
        SCOPED_TRACE(mask);
        // Written in decimal, so the mask 022 gives names such as "Owned18.vmgs" and each round
        // has files and a machine of its own.
        const std::string suffix = std::to_string(mask);
        mode_t previous = umask(mask);
        const auto guest = PathOf("Owned" + suffix + ".vmgs"), runtime = PathOf("Owned" + suffix + ".vmrs");
        const auto saved = PathOf("Owned" + suffix + ".SaveState.vmrs");
        EXPECT_EQ(HcsCreateEmptyGuestStateFile(Wide(guest).c_str()), S_OK);
        EXPECT_EQ(HcsCreateEmptyRuntimeStateFile(Wide(runtime).c_str()), S_OK);
        SaveMachine("Owned" + suffix, saved);
        // The mask belongs to the whole process and must be put back for later tests. Nothing
        // since it was set can leave the loop early: the checks are EXPECTs, and a failed
        // assertion in SaveMachine returns here.
        umask(previous);
        EXPECT_EQ(modeOf(guest), 0600u);
        EXPECT_EQ(modeOf(runtime), 0600u);
        EXPECT_EQ(modeOf(saved), 0600u);
    }
}

}  // namespace
