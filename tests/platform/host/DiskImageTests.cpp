// The host hands a guest only what is a disk or image by its bytes, and never waits on a special file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include <winerror.h>

#include "ComputeTestSupport.h"
#include "platform/host/compute/DiskImageContent.h"

using namespace computetest;
using platform::host::DiskImageKind;

namespace {

// Helpers that put one file under test into an otherwise valid machine. DocumentWith always builds
// the machine "Hostile", so a test must grant its file to that same id.
class DiskImage : public ComputeTest {
protected:
    // Made by the tools that make real ones, so the signatures are the world's and not ours.
    std::string Made(const std::string& name, const std::string& command) {
        std::string path = PathOf(name);
        std::string line = command;
        // Puts the quoted path in place of each %s, so one command line can name the file several
        // times. A suffix after it still works: %s.d becomes '<path>'.d, which the shell reads as
        // one word. The path must not contain a single quote or %s itself, or the quoting or the
        // loop would break.
        for (std::size_t at; (at = line.find("%s")) != std::string::npos;) line.replace(at, 2, "'" + path + "'");
        // EXPECT, since ASSERT cannot be used in a function that returns a value. A tool that is
        // not installed shows up here, with its command line, before the cases that need its file.
        EXPECT_EQ(std::system((line + " >/dev/null 2>&1").c_str()), 0) << line;
        return path;
    }

    // Replaces attachment "1" and leaves the good disk at "0" alone, so that a refusal can be
    // traced to the file under test.
    json DocumentWith(const std::string& type, const std::string& path) {
        auto document = MachineDocument("Hostile");
        document["VirtualMachine"]["Devices"]["Scsi"][ControllerName]["Attachments"]["1"] = {{"Type", type},
                                                                                             {"Path", path}};
        return document;
    }
};

// Runs fourteen files through a real creation, seven to be refused and seven accepted, then asks
// the reader directly which kind it saw. Names and extensions are deliberately misleading, as only
// the bytes may decide.
TEST_F(DiskImage, OnlyDisksAndImagesByTheirBytesReachTheGuest) {
    std::string secret = WriteFile("shadow", "root:$6$salt$hash:19000:0:99999:7:::\n");
    ::chmod(secret.c_str(), 0600);
    // The link has a disk's extension while its target is plain text.
    std::filesystem::create_symlink(secret, folder / "secret.vhdx");
    std::filesystem::create_directories(folder / "a" / "b");
    // The folders a/b must exist for the system to resolve the path. Once normalised, it is the
    // same file as `secret`.
    std::string climbing = (folder / "a" / "b" / ".." / ".." / "shadow").string();
    // One mebibyte of zeros has no signature at all, yet it counts as a raw disk; the 100 zero
    // bytes among the cases do not, being less than a sector.
    std::string zeroStart = WriteFile("blank.img", std::string(1 << 20, '\0'));
    std::string fixedVhd = Made("fixed.vhd", "qemu-img create -f vpc -o subformat=fixed %s 4M");
    std::string gpt = Made("gpt.img", "truncate -s 4M %s && echo 'label: gpt' | sfdisk -q %s");
    std::string iso = Made("real.iso", "mkdir %s.d && echo hello > %s.d/readme && xorriso -as mkisofs -o %s %s.d");
    // The files named inside the table are made while it is initialised, so real.vhdx and
    // dynamic.vhd are there for the second table further down.
    struct Case {
        const char* name;
        std::string type;
        std::string path;
        HRESULT code;  // of the creation; S_OK: accepted
    } cases[] = {
        {"a private text file", "VirtualDisk", secret, HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
        {"a link to it", "VirtualDisk", PathOf("secret.vhdx"), HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
        {"a path climbing to it", "VirtualDisk", climbing, HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
        {"an empty file", "VirtualDisk", WriteFile("empty.vhdx", ""), HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
        {"shorter than a sector", "VirtualDisk", WriteFile("short.img", std::string(100, '\0')),
         HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
        {"a text file as an image", "Iso", secret, HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
        {"a raw disk as an image", "Iso", gpt, HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
        {"a real VHDX", "VirtualDisk", Made("real.vhdx", "qemu-img create -f vhdx %s 64M"), S_OK},
        {"a real dynamic VHD", "VirtualDisk", Made("dynamic.vhd", "qemu-img create -f vpc %s 64M"), S_OK},
        {"a real fixed VHD", "VirtualDisk", fixedVhd, S_OK},
        {"a raw disk with GPT", "VirtualDisk", gpt, S_OK},
        {"a raw disk with MBR", "VirtualDisk", WriteFile("mbr.img", RawDisk("\xEB\x3C\x90")), S_OK},
        {"a raw disk not yet written", "VirtualDisk", zeroStart, S_OK},
        {"a real ISO", "Iso", iso, S_OK},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The grant is expected to succeed for the bad files too: for a regular file the content
        // is judged when the machine is created.
        Grant("Hostile", testCase.path);
        // A new object for each case. Its handle closes at the end of the iteration, and as the
        // document asks for termination on the last closed handle, the id "Hostile" can be used
        // again.
        TestSystem system;
        auto result = system.Create("Hostile", DocumentWith(testCase.type, testCase.path));
        EXPECT_EQ(result.code, testCase.code) << result.document;
        // Named as the host resolved it: what the guest would have been given.
        std::string named = std::filesystem::path(testCase.path).lexically_normal().string();
        // The path is normalised as text only: the climbing path is reported as machine/shadow,
        // but the link under its own name, secret.vhdx, not its target's.
        if (testCase.code != S_OK)
            EXPECT_NE(result.document.find(named + " is not a virtual disk or image"), std::string::npos)
                << result.document;
    }
    // Creation only tells accepted from refused, so a disk taken for the wrong kind would pass the
    // loop above. Fixed and dynamic VHDs share one kind, and nullopt means no kind was recognised.
    struct Kind {
        std::string path;
        std::optional<DiskImageKind> kind;
    } kinds[] = {{PathOf("real.vhdx"), DiskImageKind::Vhdx},
                 {fixedVhd, DiskImageKind::Vhd},
                 {PathOf("dynamic.vhd"), DiskImageKind::Vhd},
                 {iso, DiskImageKind::Iso},
                 {gpt, DiskImageKind::Raw},
                 {secret, std::nullopt}};
    for (const auto& [path, kind] : kinds) EXPECT_EQ(platform::host::ReadDiskImageKind(path), kind) << path;
}

// Opening a pipe for reading blocks until someone opens it for writing, and nobody does here, so
// code that simply opened the file would hang the test.
TEST_F(DiskImage, SpecialFilesAreRefusedWithoutWaitingOnThem) {
    std::string fifo = PathOf("pipe.vhdx");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(HcsGrantVmAccess(L"Hostile", Wide(fifo).c_str()), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
    // Reading /dev/zero never comes to an end, and its bytes look just like the blank raw disk
    // that is accepted as a regular file, so the type of the file has to decide.
    for (const char* device : {"/dev/zero", "/dev/tty"})
        EXPECT_EQ(HcsGrantVmAccess(L"Hostile", Wide(device).c_str()), HRESULT_FROM_WIN32(ERROR_INVALID_DATA)) << device;

    // Granted while it was a disk, and a pipe by the time the machine is made.
    std::string swapped = WriteFile("swapped.vhdx", RawDisk());
    // The grant is given while the path is a valid disk. The check at creation therefore cannot
    // rely on the earlier one and must look at the file again.
    Grant("Hostile", swapped);
    std::filesystem::remove(swapped);
    ASSERT_EQ(::mkfifo(swapped.c_str(), 0600), 0);
    TestSystem system;
    auto result = system.Create("Hostile", DocumentWith("VirtualDisk", swapped));
    EXPECT_EQ(result.code, HRESULT_FROM_WIN32(ERROR_INVALID_DATA)) << result.document;
    // The reason is checked as well as the code, because wrong content gives the same
    // ERROR_INVALID_DATA.
    EXPECT_NE(result.document.find("it is not a regular file"), std::string::npos) << result.document;
    // The reader itself must also return at once for a pipe, whoever calls it.
    EXPECT_EQ(platform::host::ReadDiskImageKind(swapped), std::nullopt);
}

}  // namespace
