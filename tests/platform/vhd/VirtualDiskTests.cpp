/*
 * Drives CreateVirtualDisk from the outside: a Request holds the arguments of one call, a test
 * changes what it needs, and the result is judged by the returned code, the handle, and what is in
 * the folder afterwards. Images that are created are also opened with the qemu tools, where these
 * are installed. The other tests cover refused arguments, names already taken, creators racing for
 * one name, and writes that fail part way. That last test changes a limit and a signal handler of
 * the whole process, so it has to restore both.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <csignal>
#include <functional>
#include <thread>

#include <handleapi.h>
#include <virtdisk.h>
#include <winerror.h>

#include "DiskTestSupport.h"

using vhdtest::Quoted;
using vhdtest::RunCommand;
using vhdtest::TempFolder;

namespace {

// The constants are 64 bits wide, so products such as 64 * TiB do not overflow.
constexpr ULONGLONG KiB = 1024, MiB = 1024 * KiB, GiB = 1024 * MiB, TiB = 1024 * GiB;

// Every argument of one CreateVirtualDisk call, filled as the new disk page fills them.
struct Request {
    // With device and vendor both unknown, the extension of the path selects the format.
    VIRTUAL_STORAGE_TYPE type{VIRTUAL_STORAGE_TYPE_DEVICE_UNKNOWN, VIRTUAL_STORAGE_TYPE_VENDOR_UNKNOWN};
    std::wstring path;
    bool nullPath = false;
    VIRTUAL_DISK_ACCESS_MASK access = VIRTUAL_DISK_ACCESS_NONE;
    PVOID securityDescriptor = nullptr;
    CREATE_VIRTUAL_DISK_FLAG flags = CREATE_VIRTUAL_DISK_FLAG_NONE;
    ULONG providerFlags = 0;
    CREATE_VIRTUAL_DISK_PARAMETERS parameters{};
    LPOVERLAPPED overlapped = nullptr;
    // These flags, like nullPath, make Call pass a null pointer in place of the member, which
    // itself stays valid.
    bool nullType = false, nullParameters = false, nullHandle = false;
    // Starts as a value that is not null, so that a test can tell a handle cleared by the call
    // from one left untouched.
    HANDLE handle = reinterpret_cast<HANDLE>(1);

    // Sets what a valid call needs. The zeros left in the other parameters stand for the defaults.
    Request(const std::filesystem::path& file, ULONGLONG size) : path(file.wstring()) {
        parameters.Version = CREATE_VIRTUAL_DISK_VERSION_2;
        parameters.Version2.MaximumSize = size;
    }

    // The arguments are read from the members at the time of the call, so changes made after
    // construction count. After a success the caller has to close the handle.
    DWORD Call() {
        return CreateVirtualDisk(nullType ? nullptr : &type, nullPath ? nullptr : path.c_str(), access,
                                 securityDescriptor, flags, providerFlags, nullParameters ? nullptr : &parameters,
                                 overlapped, nullHandle ? nullptr : &handle);
    }
};

// Creates the disk and closes its handle at once, as the page does.
DWORD CreateAndClose(Request& request) {
    DWORD result = request.Call();
    // A refused call opens nothing, so there is a handle to close only after success.
    if (result == ERROR_SUCCESS) {
        EXPECT_TRUE(CloseHandle(request.handle));
    }
    return result;
}

nlohmann::json QemuInfo(const std::filesystem::path& file) {
    auto info = RunCommand("qemu-img info --output=json " + Quoted(file));
    EXPECT_EQ(info.exitCode, 0) << info.output;
    // The empty object lets the caller go on after a failed command: its value() lookups then
    // return their defaults, which do not match, instead of a parse error ending the test.
    return info.exitCode == 0 ? nlohmann::json::parse(info.output) : nlohmann::json::object();
}

}  // namespace

// A second reader opens each image, finds the typed size, and can write and read back
// its last sector (so the allocation table covers the whole disk). qemu-img checks only
// VHDX structures; for VHD the write and read through qemu-io stand in for the check, and
// the checksums are verified by the layout tests. qemu reads no VHDX with 4 KiB logical
// sectors, so that variant is not in the table.
TEST(CreateVirtualDisk, ImagesAreReadByQemu) {
    SKIP_WITHOUT_QEMU();
    struct Case {
        const char* name;
        ULONGLONG size;
        // Differs from size where the creator rounds up to whole sectors: 1000 bytes become 2 *
        // 512 = 1024.
        ULONGLONG expectedSize;
        // Zero leaves the choice to the creator, so rows that give no sizes test the defaults.
        ULONG blockSize = 0, sectorSize = 0, physicalSectorSize = 0;
    };
    const Case cases[] = {
        {"sector.vhd", 512, 512},
        {"odd.vhd", 1000, 1024},            // rounded up to whole sectors
        {"chs.vhd", 127 * GiB, 127 * GiB},  // a size the cylinder geometry cannot express
        {"blocks.vhd", 10 * MiB + 512, 10 * MiB + 512, 512 * 1024},
        {"large.vhd", 2000 * GiB, 2000 * GiB},
        {"largest.vhd", 2040 * GiB, 2040 * GiB},
        {"UPPER.VHD", 1 * GiB, 1 * GiB},
        {"small.vhdx", 1 * MiB, 1 * MiB},
        {"odd.vhdx", 1000, 1024},
        {"chunk.vhdx", 4 * GiB + 512, 4 * GiB + 512},  // one block into the second chunk
        {"bigblocks.vhdx", 1 * TiB, 1 * TiB, 256 * MiB, 512, 512},
        {"large.vhdx", 1 * TiB, 1 * TiB},
        {"largest.vhdx", 64 * TiB, 64 * TiB},
        {"UPPER.VHDX", 1 * GiB, 1 * GiB},
    };
    TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = folder / c.name;
        Request request(file, c.size);
        request.parameters.Version2.BlockSizeInBytes = c.blockSize;
        request.parameters.Version2.SectorSizeInBytes = c.sectorSize;
        request.parameters.Version2.PhysicalSectorSizeInBytes = c.physicalSectorSize;
        // A creation that fails ends the whole test, since the checks below would have no image to
        // read.
        ASSERT_EQ(CreateAndClose(request), static_cast<DWORD>(ERROR_SUCCESS));

        // The comparison is case-sensitive and knows the two spellings in the table; a row ending
        // in .Vhdx would be taken for a VHD. qemu's name for the VHD format is vpc.
        bool vhdx = file.extension() == ".vhdx" || file.extension() == ".VHDX";
        std::string format = vhdx ? "vhdx" : "vpc";
        auto info = QemuInfo(file);
        EXPECT_EQ(info.value("format", ""), format);
        EXPECT_EQ(info.value("virtual-size", 0ull), c.expectedSize);
        // Holds for the 64 TiB disk too: the tables may grow with the disk, but no space is set
        // aside for its data.
        EXPECT_LT(std::filesystem::file_size(file), 32 * MiB) << "an empty disk stays small";
        if (vhdx) {
            auto check = RunCommand("qemu-img check " + Quoted(file));
            EXPECT_EQ(check.exitCode, 0) << check.output;
        }

        // The last sector starts 512 bytes before the end: 1024 - 512 = 512 for the odd sizes. For
        // the one-sector disk this is offset 0, the sector that is read as zeros first, so the
        // read has to come before the write.
        std::string last = std::to_string(c.expectedSize - 512);
        auto io = RunCommand("qemu-io -f " + format + " -c 'read -P 0 0 512' -c 'write -P 0x5a " + last +
                             " 512' -c 'read -P 0x5a " + last + " 512' " + Quoted(file));
        EXPECT_EQ(io.exitCode, 0) << io.output;
        EXPECT_EQ(io.output.find("Pattern verification failed"), std::string::npos) << io.output;
        // The output is searched as well, so a command that fails inside qemu-io shows up even if
        // the exit code is zero.
        EXPECT_EQ(io.output.find("failed"), std::string::npos) << io.output;
        if (vhdx) {
            // The write had to give a block storage, so the structures are checked again in their
            // changed state.
            auto check = RunCommand("qemu-img check " + Quoted(file));
            EXPECT_EQ(check.exitCode, 0) << "after a write by the second reader: " << check.output;
        }
        // Removing each image before the next keeps the folder from filling up over the table.
        std::filesystem::remove(file);
    }
}

// Each refusal is the code the disk service gives, and leaves nothing behind.
TEST(CreateVirtualDisk, RefusesWhatTheServiceRefuses) {
    TempFolder folder;
    { std::ofstream(folder / "plain-file") << "x"; }
    auto vhdx = folder / "disk.vhdx";
    auto vhd = folder / "disk.vhd";
    struct Case {
        const char* what;
        std::filesystem::path file;
        ULONGLONG size;
        std::function<void(Request&)> change;
        DWORD expected;
    };
    // An id that is neither the unknown vendor nor Microsoft, so no provider answers to it.
    const GUID otherVendor = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    OVERLAPPED overlapped{};
    // The case needs an address that is not null; the value behind it plays no part.
    int descriptor = 0;
    // Does nothing, but the field must hold something callable: calling an empty std::function
    // throws.
    auto none = [](Request&) {};
    // Some rows pin limits and order. The sizes one byte beyond 2040 GiB and 64 TiB fail, while
    // the exact limits are accepted in the test above. The parent and source rows have size 0,
    // which alone gives ERROR_INVALID_PARAMETER, yet expect ERROR_NOT_SUPPORTED, so those paths
    // must be judged before the size. The largest number would wrap if it were rounded up to a
    // sector.
    const Case cases[] = {
        {"empty name", "", 1 * GiB, none, ERROR_INVALID_PARAMETER},
        {"no name", vhdx, 1 * GiB, [](Request& r) { r.nullPath = true; }, ERROR_INVALID_PARAMETER},
        {"unknown extension", folder / "disk.img", 1 * GiB, none, ERROR_VIRTDISK_PROVIDER_NOT_FOUND},
        {"no extension", folder / "disk", 1 * GiB, none, ERROR_VIRTDISK_PROVIDER_NOT_FOUND},
        {"extension of the folder only", folder / "folder.vhdx/disk", 1 * GiB, none, ERROR_VIRTDISK_PROVIDER_NOT_FOUND},
        {"missing folder", folder / "missing" / "disk.vhdx", 1 * GiB, none, ERROR_PATH_NOT_FOUND},
        {"folder is a file", folder / "plain-file" / "disk.vhd", 1 * GiB, none, ERROR_PATH_NOT_FOUND},
        {"unencodable name", "", 1 * GiB,
         [&](Request& r) { r.path = (folder / "bad").wstring() + wchar_t(0xD800) + L".vhdx"; }, ERROR_INVALID_NAME},
        {"zero size vhd", vhd, 0, none, ERROR_INVALID_PARAMETER},
        {"zero size vhdx", vhdx, 0, none, ERROR_INVALID_PARAMETER},
        {"vhd beyond 2040 GiB", vhd, 2040 * GiB + 1, none, ERROR_INVALID_PARAMETER},
        {"vhdx beyond 64 TiB", vhdx, 64 * TiB + 1, none, ERROR_INVALID_PARAMETER},
        {"largest number", vhdx, ~0ull, none, ERROR_INVALID_PARAMETER},
        {"unspecified version", vhdx, 1 * GiB,
         [](Request& r) { r.parameters.Version = CREATE_VIRTUAL_DISK_VERSION_UNSPECIFIED; }, ERROR_INVALID_PARAMETER},
        {"other version", vhdx, 1 * GiB,
         [](Request& r) { r.parameters.Version = static_cast<CREATE_VIRTUAL_DISK_VERSION>(1); },
         ERROR_INVALID_PARAMETER},
        {"access rights", vhdx, 1 * GiB,
         [](Request& r) { r.access = static_cast<VIRTUAL_DISK_ACCESS_MASK>(0x003F0000); }, ERROR_INVALID_PARAMETER},
        {"full allocation", vhdx, 1 * GiB, [](Request& r) { r.flags = static_cast<CREATE_VIRTUAL_DISK_FLAG>(1); },
         ERROR_INVALID_PARAMETER},
        {"provider flags", vhdx, 1 * GiB, [](Request& r) { r.providerFlags = 1; }, ERROR_INVALID_PARAMETER},
        {"open flags", vhdx, 1 * GiB,
         [](Request& r) { r.parameters.Version2.OpenFlags = static_cast<OPEN_VIRTUAL_DISK_FLAG>(1); },
         ERROR_INVALID_PARAMETER},
        {"other vendor", vhdx, 1 * GiB, [&](Request& r) { r.type.VendorId = otherVendor; },
         ERROR_VIRTDISK_PROVIDER_NOT_FOUND},
        {"named type against the extension", vhdx, 1 * GiB,
         [](Request& r) {
             // The type says VHD while the name ends in .vhdx. The contradiction is refused;
             // neither side wins over the other.
             r.type = {VIRTUAL_STORAGE_TYPE_DEVICE_VHD, VIRTUAL_STORAGE_TYPE_VENDOR_MICROSOFT};
         },
         ERROR_INVALID_PARAMETER},
        {"image device", folder / "disk.iso", 1 * GiB, [](Request& r) { r.type.DeviceId = 1; },
         ERROR_INVALID_PARAMETER},
        {"vhdx block not a power of two", vhdx, 1 * GiB,
         [](Request& r) { r.parameters.Version2.BlockSizeInBytes = 3 * MiB; }, ERROR_INVALID_PARAMETER},
        {"vhdx block too small", vhdx, 1 * GiB, [](Request& r) { r.parameters.Version2.BlockSizeInBytes = 512 * KiB; },
         ERROR_INVALID_PARAMETER},
        {"vhdx block too large", vhdx, 1 * GiB, [](Request& r) { r.parameters.Version2.BlockSizeInBytes = 512 * MiB; },
         ERROR_INVALID_PARAMETER},
        {"vhd block", vhd, 1 * GiB, [](Request& r) { r.parameters.Version2.BlockSizeInBytes = 1 * MiB; },
         ERROR_INVALID_PARAMETER},
        {"vhdx sector size", vhdx, 1 * GiB, [](Request& r) { r.parameters.Version2.SectorSizeInBytes = 1024; },
         ERROR_INVALID_PARAMETER},
        {"vhdx physical sector size", vhdx, 1 * GiB,
         [](Request& r) { r.parameters.Version2.PhysicalSectorSizeInBytes = 8192; }, ERROR_INVALID_PARAMETER},
        {"vhd sector size", vhd, 1 * GiB, [](Request& r) { r.parameters.Version2.SectorSizeInBytes = 4096; },
         ERROR_INVALID_PARAMETER},
        {"parent", vhdx, 0, [](Request& r) { r.parameters.Version2.ParentPath = L"/parent.vhdx"; },
         ERROR_NOT_SUPPORTED},
        {"source", vhdx, 0, [](Request& r) { r.parameters.Version2.SourcePath = L"/source.vhdx"; },
         ERROR_NOT_SUPPORTED},
        {"security descriptor", vhdx, 1 * GiB, [&](Request& r) { r.securityDescriptor = &descriptor; },
         ERROR_NOT_SUPPORTED},
        {"asynchronous", vhdx, 1 * GiB, [&](Request& r) { r.overlapped = &overlapped; }, ERROR_NOT_SUPPORTED},
        {"no storage type", vhdx, 1 * GiB, [](Request& r) { r.nullType = true; }, ERROR_INVALID_PARAMETER},
        {"no parameters", vhdx, 1 * GiB, [](Request& r) { r.nullParameters = true; }, ERROR_INVALID_PARAMETER},
        {"no handle", vhdx, 1 * GiB, [](Request& r) { r.nullHandle = true; }, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh request, so no change carries over to the next one.
        Request request(c.file, c.size);
        // Runs after the constructor and can replace what it set. The unencodable name is built
        // this way: a lone surrogate, 0xD800, has no UTF-8 form.
        c.change(request);
        EXPECT_EQ(request.Call(), c.expected);
        if (!request.nullHandle) {
            // The handle started as 1, so null here shows that the refused call cleared it. The
            // case that passes no handle pointer has nothing to clear.
            EXPECT_EQ(request.handle, nullptr);
        }
        // Compared after each case, so a leftover file is reported with the case that made it.
        EXPECT_EQ(folder.Entries(), std::vector<std::string>{"plain-file"});
    }
}

// An existing name, whatever it is, is left exactly as it was.
TEST(CreateVirtualDisk, NeverReplacesAnExistingName) {
    TempFolder folder;
    { std::ofstream(folder / "data.vhdx") << "precious"; }
    { std::ofstream(folder / "data.vhd") << "precious"; }
    std::filesystem::create_directory(folder / "folder.vhdx");
    // The link's target does not exist, so a check that follows links would call the name free.
    // The name is taken all the same, and creating through the link would make target.vhdx.
    std::filesystem::create_symlink(folder / "target.vhdx", folder / "dangling.vhdx");
    for (const char* name : {"data.vhdx", "data.vhd", "folder.vhdx", "dangling.vhdx"}) {
        SCOPED_TRACE(name);
        Request request(folder / name, 1 * GiB);
        EXPECT_EQ(request.Call(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    }
    // The eight bytes are the length of "precious": the file was neither truncated nor extended.
    EXPECT_EQ(vhdtest::ReadAll(folder / "data.vhdx").size(), 8u);
    EXPECT_EQ(vhdtest::ReadAll(folder / "data.vhd").size(), 8u);
    EXPECT_TRUE(std::filesystem::is_empty(folder / "folder.vhdx"));
    EXPECT_FALSE(std::filesystem::exists(folder / "target.vhdx")) << "the link was not followed";
}

// Creators racing for one name: exactly one wins, the others are told the file exists.
TEST(CreateVirtualDisk, OneOfConcurrentCreatorsWins) {
    TempFolder folder;
    for (const char* name : {"race.vhd", "race.vhdx"}) {
        SCOPED_TRACE(name);
        // Sized before the threads start, so the elements do not move while threads hold
        // references to them. Each thread writes its own element and needs no lock.
        std::vector<DWORD> results(8);
        std::vector<std::thread> threads;
        for (auto& result : results)
            threads.emplace_back([&, name] {
                // Each thread builds its own request, so the file name is the one thing they
                // compete for.
                Request request(folder / name, 100 * GiB);
                result = CreateAndClose(request);
            });
        // All threads must have ended before their results are counted.
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(std::count(results.begin(), results.end(), static_cast<DWORD>(ERROR_SUCCESS)), 1);
        // One success and seven of this code account for all eight threads, so no creator may fail
        // in another way.
        EXPECT_EQ(std::count(results.begin(), results.end(), static_cast<DWORD>(ERROR_FILE_EXISTS)), 7);
    }
    // The losers must leave nothing either: after both rounds the folder holds just the two
    // winning images.
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"race.vhd", "race.vhdx"}));
}

// A write that fails part way (here: the file size limit of the process) leaves no file.
TEST(CreateVirtualDisk, LeavesNoFileWhenWritingFails) {
    TempFolder folder;
    // By default SIGXFSZ ends the process. Ignored, it lets the write beyond the limit return an
    // error, which is the path under test.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit small = previous;
    // Lowers just the soft limit. The hard limit stays, so the process may raise the soft one
    // again without special rights.
    small.rlim_cur = 1 * MiB;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // Both need more than the limit: the VHD its allocation table, the VHDX its regions.
    Request vhd(folder / "disk.vhd", 2000 * GiB), vhdx(folder / "disk.vhdx", 1 * TiB);
    // The results are kept and checked after the limit and the handler are restored, because both
    // apply to the whole process, including anything the test framework writes.
    DWORD vhdResult = vhd.Call(), vhdxResult = vhdx.Call();
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
    // Hitting the limit is reported with the same code as a full disk.
    EXPECT_EQ(vhdResult, static_cast<DWORD>(ERROR_HANDLE_DISK_FULL));
    EXPECT_EQ(vhdxResult, static_cast<DWORD>(ERROR_HANDLE_DISK_FULL));
    EXPECT_TRUE(folder.Entries().empty());
}
