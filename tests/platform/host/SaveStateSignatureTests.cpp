// Saved states carry the user's keyed checksum: a save from elsewhere, or one changed since, is
// told from the user's own before anything restores it, and the user's key is used only while
// it is the user's alone.
#include "ComputeTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <functional>
#include <optional>

#include <computecore.h>

#include "host/compute/SaveStateFile.h"
#include "host/compute/SaveStateKey.h"
#include "kernel/ServiceFailure.h"
#include "platform/host/compute/ComputeHost.h"

using namespace computetest;

namespace {

// Reads the file unchanged in binary mode, since the tests index into the result by byte offset. A
// file that cannot be opened gives an empty string, not an error.
std::string ReadBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Wraps zlib's CRC-32, starting from 0, over `size` bytes at `from`. The range is not checked, so
// the caller must keep from + size within the string.
std::uint32_t Crc(const std::string& bytes, std::size_t from, std::size_t size) {
    return static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + from), size));
}

// Writes the value lowest byte first, whatever the host's byte order: 64 at offset 12 becomes the
// bytes 40 00 00 00 in hex. It overwrites four bytes that must already exist, and the string does
// not grow.
void Put32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The reverse of Put32. Each byte goes through unsigned char first, because a plain char of 0x80
// or more could be negative and spoil the upper bits; the bytes 80 02 00 00 give 640.
std::uint32_t Get32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    return value;
}

// What an attacker does with a save of the simulated engine (a 32-byte header, then the
// payload): change what it likes and make every checksum right again.
std::string WithChecksumsRemade(std::string file, std::size_t headerSize) {
    // Offset 16 holds the payload's size, which must still be right here: a change made before
    // this call has to keep the payload's length.
    std::size_t payload = Get32(file, 16);
    // The payload's sum goes in first, because the header's sum covers bytes 0 to 27 and so
    // includes the one at 24. In the other order the header's sum would be stale.
    Put32(file, 24, Crc(file, headerSize, payload));
    Put32(file, 28, Crc(file, 0, 28));
    return file;
}

// An environment variable set for the test's length.
class ScopedVariable {
public:
    // The name is kept as a pointer, so it must outlive the object; the callers pass literals. The
    // old value is copied into a string, because the pointer from getenv may not survive the
    // setenv that follows.
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    // A variable that was unset before is unset again rather than left as an empty one. Nested
    // objects for the same name therefore unwind to the outer value.
    ~ScopedVariable() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Points XDG_DATA_HOME at a folder of the test's own before any test body runs, so that keys are
// made there and not among the real user's data.
class SaveStateSignature : public ComputeTest {
protected:
    SaveStateSignature() : data_("XDG_DATA_HOME", (folder.parent_path() / "data").string()) {}

    // Takes a machine through create, start, pause, save and terminate, leaving the save at
    // `path`. An ASSERT here leaves this helper alone, not the test that called it, so callers
    // look at HasFatalFailure() before they use the file.
    void SaveMachine(const std::string& id, const std::string& path) {
        TestSystem system;
        ASSERT_EQ(system.Create(id, MachineDocument(id)).code, S_OK);
        ASSERT_EQ(system.Start().code, S_OK);
        ASSERT_EQ(system.Pause().code, S_OK);
        auto saved = system.Save(json{{"SaveStateFilePath", path}, {"SaveType", "ToFile"}}.dump());
        ASSERT_EQ(saved.code, S_OK) << saved.document;
        ASSERT_EQ(system.Terminate().code, S_OK);
    }

    // The machine's usual document plus a RestoreState. AllowForeignSave is left out altogether
    // unless asked for, so the default case tests a document that says nothing about it.
    json RestoringDocument(const std::string& id, const std::string& path, bool allowForeign = false) {
        auto document = MachineDocument(id);
        document["VirtualMachine"]["RestoreState"] = {{"SaveStateFilePath", path}};
        if (allowForeign) document["VirtualMachine"]["RestoreState"]["AllowForeignSave"] = true;
        return document;
    }

    // Spelled out here rather than asked of the code under test, so that a key put anywhere else
    // is noticed.
    std::filesystem::path KeyPath() const {
        return folder.parent_path() / "data" / "kivotos" / "keys" / "save-state.key";
    }

private:
    ScopedVariable data_;
};

// Each save is first restored without permission, which only the unchanged one survives, and then
// with AllowForeignSave, which lets all four through.
TEST_F(SaveStateSignature, OnlyTheUsersOwnUnchangedSaveIsRestoredWithoutBeingAllowed) {
    const auto own = PathOf("Own.SaveState.vmrs");
    SaveMachine("Own", own);
    if (HasFatalFailure()) return;
    const std::string bytes = ReadBytes(own);
    // Offset 12 holds the header's size: 32 bytes of plain header and 32 of keyed checksum make
    // 64, where the payload starts.
    ASSERT_EQ(Get32(bytes, 12), 64u) << "the keyed checksum follows the 32-byte header";

    std::string changed = bytes;
    auto at = changed.find("\"Owner\":\"");
    ASSERT_NE(at, std::string::npos);
    // The searched text is 9 characters long, so at + 9 is the first character of the owner's
    // value. Flipping its lowest bit keeps the length, and the payload size in the header stays
    // true.
    changed[at + 9] ^= 0x01;
    changed = WithChecksumsRemade(changed, 64);

    // As a save written before saves were signed: the version's own header size, no keyed checksum.
    std::string unsigned_ = bytes.substr(0, 32) + bytes.substr(64);
    // With bytes 32 to 63 cut out, the payload begins at 32 and the header must say so. This comes
    // before the sums are remade, as the header's sum covers offset 12.
    Put32(unsigned_, 12, 32);
    unsigned_ = WithChecksumsRemade(unsigned_, 32);

    // The same save under another user's key.
    const auto elsewhere = PathOf("Elsewhere.SaveState.vmrs");
    {
        // Another data folder means another key. The machine's id stays the same, so the key is
        // what sets this save apart, and the end of the block brings the first user's folder back.
        ScopedVariable otherUser("XDG_DATA_HOME", (folder.parent_path() / "other-user").string());
        SaveMachine("Own", elsewhere);
    }
    if (HasFatalFailure()) return;

    struct Case {
        const char* name;
        std::string path;
        HRESULT code;
        const char* mentions;
    } cases[] = {
        {"own", own, S_OK, ""},
        {"changed, checksums remade", WriteFile("changed.vmrs", changed), TRUST_E_BAD_DIGEST,
         "does not match this user's key"},
        {"keyed checksum stripped", WriteFile("unsigned.vmrs", unsigned_), TRUST_E_NOSIGNATURE,
         "carries no keyed checksum"},
        {"another user's key", elsewhere, TRUST_E_BAD_DIGEST, "does not match this user's key"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Taken before the refused attempt, to show afterwards that the attempt did not touch the
        // file.
        const std::string before = ReadBytes(testCase.path);
        Grant("Own", testCase.path);
        {
            // This system's scope ends before the same id is created again below.
            TestSystem system;
            auto result = system.Create("Own", RestoringDocument("Own", testCase.path));
            EXPECT_EQ(result.code, testCase.code) << result.document;
            EXPECT_NE(result.Message().find(testCase.mentions), std::string::npos) << result.Message();
            if (testCase.code != S_OK)
                EXPECT_NE(result.Message().find(testCase.path), std::string::npos) << result.Message();
            // A refused create must not leave a system registered under the id.
            EXPECT_EQ(platform::host::FindComputeSystem("Own").has_value(), testCase.code == S_OK);
        }
        // Refused, the file is as it was; allowed, it restores.
        EXPECT_EQ(ReadBytes(testCase.path), before);
        TestSystem allowed;
        auto result = allowed.Create("Own", RestoringDocument("Own", testCase.path, true));
        EXPECT_EQ(result.code, S_OK) << result.document;
    }
}

// The stream of a real guest's save is covered too, summed while it was written.
TEST_F(SaveStateSignature, AChangedStreamIsTold) {
    using platform::host::SavedMachine;
    const auto path = folder / "Streamed.SaveState.vmrs";
    SavedMachine machine{"Streamed", "runtime", "owner", json::object(), {800, 600}, "qemu", json::object()};
    // 3 MiB of one letter, so that a single changed byte is easy to place and is certain to
    // differ.
    const std::string stream(3 << 20, 'q');
    platform::host::WriteSaveStateFile(path, machine, [&](int descriptor) {
        for (std::size_t done = 0; done < stream.size();)
            done += static_cast<std::size_t>(::write(descriptor, stream.data() + done, stream.size() - done));
    });
    auto read = platform::host::ReadSaveStateFile(path);
    EXPECT_EQ(read.Mac.size(), 32u);
    EXPECT_NO_THROW(platform::host::CheckSaveStateOrigin(path, read));

    std::string bytes = ReadBytes(path.string());
    // The stream is the last 3 MiB of the file, so 1000 bytes from the end lies well inside it.
    bytes[bytes.size() - 1000] = 'x';
    // The stream's checksum made right again, and with it the header's own.
    Put32(bytes, 40, Crc(bytes, bytes.size() - stream.size(), stream.size()));
    // The header's sum covers bytes 0 to 43, among them the stream's sum just written at 40, so it
    // has to be made last.
    Put32(bytes, 44, Crc(bytes, 0, 44));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    // Read outside the try block: with the plain sums right the file must still read, and the
    // refusal has to come from the origin check alone.
    read = platform::host::ReadSaveStateFile(path);
    try {
        platform::host::CheckSaveStateOrigin(path, read);
        ADD_FAILURE() << "a changed stream passed";
    } catch (const platform::ServiceFailure& failure) {
        EXPECT_EQ(failure.code(), TRUST_E_BAD_DIGEST);
    }
}

TEST_F(SaveStateSignature, TheKeyIsMadeOnceAndIsTheUsersAlone) {
    const auto key = KeyPath();
    // The first call finds no key and makes it, together with its folder; the checks below look at
    // what it left on disk.
    const auto first = platform::host::UserSaveStateKey();
    EXPECT_EQ(platform::host::SaveStateKeyPath(), key);
    struct stat status {};
    ASSERT_EQ(::stat(key.c_str(), &status), 0);
    // The mask 07777 takes in the setuid, setgid and sticky bits as well, so none of those may be
    // set either.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_uid, ::geteuid());
    ASSERT_EQ(::stat(key.parent_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_EQ(platform::host::UserSaveStateKey(), first) << "made once, read after";
    EXPECT_NE(first, platform::host::SaveStateKey{}) << "random bytes";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(key.parent_path()), {}), 1)
        << "no temporary is left beside it";
}

// Each row makes a good key, spoils it in one way and expects a refusal that names both the reason
// and the key's path. Giving the key to user 65534 needs root.
TEST_F(SaveStateSignature, AKeyOthersCouldReadOrReplaceIsNotUsed) {
    const auto key = KeyPath();
    const auto folderOfKey = key.parent_path();
    struct Case {
        const char* name;
        std::function<void()> spoil;
        const char* mentions;
    } cases[] = {
        {"readable by others", [&] { ::chmod(key.c_str(), 0644); }, "mode 0644"},
        {"its folder open to others", [&] { ::chmod(folderOfKey.c_str(), 0755); }, "its folder"},
        {"another user's", [&] { ASSERT_EQ(::chown(key.c_str(), 65534, 65534), 0); }, "belongs to the user 65534"},
        {"a link",
         [&] {
             // The real key stays whole behind the link, so the link itself is what gets refused.
             std::filesystem::rename(key, folderOfKey / "elsewhere.key");
             std::filesystem::create_symlink(folderOfKey / "elsewhere.key", key);
         },
         "is a link"},
        {"of the wrong size", [&] { std::filesystem::resize_file(key, 16); }, "holds 16 bytes"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Starts each row with a new folder and key, so that the modes, owners or links of the row
        // before do not carry over.
        std::filesystem::remove_all(folderOfKey);
        platform::host::UserSaveStateKey();
        testCase.spoil();
        // Left empty for the link, which skips the comparison further down.
        const std::string before = std::filesystem::is_symlink(key) ? "" : ReadBytes(key.string());
        try {
            platform::host::UserSaveStateKey();
            ADD_FAILURE() << "the key was used";
        } catch (const platform::host::SaveStateKeyRefused& refused) {
            EXPECT_NE(std::string(refused.what()).find(testCase.mentions), std::string::npos) << refused.what();
            EXPECT_NE(std::string(refused.what()).find(key.string()), std::string::npos) << refused.what();
        }
        // Left for the user to look at, not replaced.
        if (!before.empty()) {
            EXPECT_EQ(ReadBytes(key.string()), before);
        }

        // A save made meanwhile keeps the machine's state, without a keyed checksum, so that
        // its restore asks.
        const auto path = PathOf("Spoiled.SaveState.vmrs");
        // The rows share this path, so the save of the row before is removed first.
        std::filesystem::remove(path);
        SaveMachine("Spoiled", path);
        if (HasFatalFailure()) return;
        // A header of 32 bytes, not 64: the save was written without the keyed checksum instead of
        // failing.
        EXPECT_EQ(Get32(ReadBytes(path), 12), 32u);
        Grant("Spoiled", path);
        TestSystem system;
        EXPECT_EQ(system.Create("Spoiled", RestoringDocument("Spoiled", path)).code, TRUST_E_NOSIGNATURE);
    }
}

}  // namespace
