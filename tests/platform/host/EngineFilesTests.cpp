// What the QEMU engine keeps on disk and where it listens, without a guest: the saved state
// with the guest's stream, the guest state sections, the pipe sockets and who they admit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <chrono>
#include <functional>
#include <map>
#include <future>
#include <optional>
#include <vector>

#include "ComputeTestSupport.h"
#include "host/compute/GuestStateFiles.h"
#include "host/compute/SaveStateFile.h"
#include "host/compute/qemu/GuestStateStore.h"
#include "host/compute/qemu/OrphanWorkFolders.h"
#include "host/compute/qemu/PipeSockets.h"
#include "host/compute/qemu/RuntimeStateRecord.h"
#include "host/compute/qemu/SocketRelay.h"
#include "kernel/ServiceFailure.h"
#include "kernel/UniqueFd.h"
#include "host/HostState.h"

namespace {

using platform::ServiceFailure;
namespace fs = std::filesystem;

class EngineFiles : public computetest::ComputeTest {};

// Turns a thrown ServiceFailure into its code so that it can be compared in one line. An action
// that throws nothing gives S_OK, so an expected refusal that does not happen fails the
// comparison; other exceptions pass through to the test framework.
HRESULT CodeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const ServiceFailure& failure) {
        return failure.code();
    }
    return S_OK;
}

// Expects one write call to take all the bytes, which suits the regular files used here. A failed
// ASSERT leaves only this function: the save around it goes on, with the test marked failed.
void WriteStream(int descriptor, const std::string& bytes) {
    ASSERT_EQ(::write(descriptor, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Saves a stream, reads it back at the offset the reader reports, then damages a fresh copy in
// four ways and checks which reader notices each.
TEST_F(EngineFiles, ASavedStateCarriesTheGuestsStreamAndRefusesItDamaged) {
    auto path = fs::path(PathOf("Saved.SaveState.vmrs"));
    platform::host::SavedMachine machine{"Saved",    "rid",  "owner",       {{"VirtualMachine", nullptr}},
                                         {800, 600}, "qemu", {{"Slots", 1}}};
    const std::string stream(300000, 'S');
    platform::host::WriteSaveStateFile(path, machine, [&](int descriptor) { WriteStream(descriptor, stream); });
    auto read = platform::host::ReadSaveStateFile(path);
    EXPECT_EQ(read.Engine, "qemu");
    EXPECT_EQ(read.EngineState["Slots"], 1);
    ASSERT_EQ(read.StreamLength, stream.size());
    std::ifstream file(path, std::ios::binary);
    // StreamOffset counts from the start of the file, so an engine can read its stream directly
    // from there, without the header.
    file.seekg(static_cast<std::streamoff>(read.StreamOffset));
    std::string back(stream.size(), '\0');
    file.read(back.data(), static_cast<std::streamsize>(back.size()));
    EXPECT_EQ(back, stream);

    // The header alone already refuses a stream cut short; a changed byte takes summing the
    // stream, which an engine does while it loads it.
    struct Case {
        // Serves as the trace label and also selects the expected message below, so renaming "the
        // stream cut short" here means renaming it there.
        const char* name;
        std::function<void(std::fstream&, std::uint64_t)> damage;
        // True when reading the header is enough to find the damage, false when the stream has to
        // be summed as well.
        bool headerRefuses;
    } cases[] = {
        {"a byte of the stream changed",
         [](std::fstream& f, std::uint64_t at) {
             // Offset 1000 lies well inside the 300000 bytes, each an 'S'. The length stays the
             // same, so no comparison of sizes can find this change.
             f.seekp(static_cast<std::streamoff>(at + 1000));
             f.put('X');
         },
         false},
        {"the stream cut short", [&](std::fstream&, std::uint64_t at) { fs::resize_file(path, at + 10); }, true},
        // QEMU would be handed more than was saved.
        {"8 bytes appended",
         [&](std::fstream& f, std::uint64_t) {
             f.seekp(0, std::ios::end);
             f.write("appended", 8);
         },
         true},
        // A length that now reaches past the end is damage, not a file cut short.
        {"a length byte of the header changed",
         [](std::fstream& f, std::uint64_t) {
             // The fixed offset ties this case to the layout of the header; if the fields before
             // the length move, it has to move too.
             f.seekp(39);
             f.put('\x7F');
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, so the damage does not add up. The machine and the stream
        // are the same as in the first save, which is why read.StreamOffset still holds for this
        // file.
        platform::host::WriteSaveStateFile(path, machine, [&](int descriptor) { WriteStream(descriptor, stream); });
        {
            // The inner scope closes the stream, and so flushes the changed byte, before the file
            // is read.
            std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
            c.damage(f, read.StreamOffset);
        }
        EXPECT_EQ(CodeOf([&] { platform::host::ReadSaveStateFile(path); }), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
        // CodeOf keeps only the code, so the read is repeated to see the message. If nothing is
        // thrown here, the check before it has already failed.
        try {
            platform::host::ReadSaveStateFile(path);
        } catch (const ServiceFailure& failure) {
            // Only the shortened stream may be called "cut short"; the other three must be
            // reported as damaged, so that the user is told the right cause.
            EXPECT_NE(std::string(failure.what())
                          .find(std::string(c.name) == "the stream cut short" ? "cut short" : "damaged"),
                      std::string::npos)
                << failure.what();
        }
        if (c.headerRefuses) {
            EXPECT_EQ(CodeOf([&] { platform::host::ReadSaveStateFileHeader(path); }),
                      HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
        } else {
            // Here the header must read without complaint, and the failure must come from
            // CheckSaveStateStream, which sums the stream.
            auto header = platform::host::ReadSaveStateFileHeader(path);
            EXPECT_EQ(CodeOf([&] { platform::host::CheckSaveStateStream(path, header); }),
                      HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
        }
    }
}

// A pipe, a folder or a link where a state file should be: refused at once, by name, never
// waited on.
TEST_F(EngineFiles, AStateFileOfAnotherKindIsRefusedAtOnceByName) {
    auto path = fs::path(PathOf("Saved.SaveState.vmrs"));
    platform::host::SavedMachine machine{"Saved", "rid", "", nullptr, {}, "", nullptr};
    platform::host::WriteSaveStateFile(path, machine);
    auto fifo = folder / "Fifo.SaveState.vmrs", directory = folder / "Folder.SaveState.vmrs",
         link = folder / "Link.SaveState.vmrs";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(directory);
    // The link leads to a valid saved state, so if it is refused, that is for being a link and not
    // for its content.
    fs::create_symlink(path, link);
    for (const auto& named : {fifo, directory, link}) {
        SCOPED_TRACE(named.string());
        // Both readers, of saved states and of guest state files, are tried on each of the three
        // paths, six combinations in all.
        for (const auto& read : std::vector<std::function<
                 void()>>{[&] { platform::host::ReadSaveStateFileHeader(named); },
                          [&] {
                              platform::host::CheckGuestStateFile(named,
                                                                  platform::host::GuestStateFileKind::GuestState);
                          }}) {
            // Runs on another thread so that a read stuck in open shows as a timeout instead of
            // hanging the test program. "accepted" does not contain the path, so a read that
            // succeeds fails the last check.
            auto outcome = std::async(std::launch::async, [&] {
                try {
                    read();
                } catch (const ServiceFailure& failure) {
                    return std::string(failure.what());
                }
                return std::string("accepted");
            });
            // After the timeout the pipe is opened for writing, which lets a reader blocked in
            // open continue. Without that, get() below, and the destructor of a future from
            // std::async, would wait forever.
            if (outcome.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
                // Let the blocked open go, so that the test ends.
                platform::UniqueFd writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
                ADD_FAILURE() << "the read waited on the file";
            }
            EXPECT_NE(outcome.get().find("'" + named.string() + "'"), std::string::npos);
        }
    }
}

// A save that fails midway must pass its error on unchanged and leave nothing behind.
TEST_F(EngineFiles, ASaveWhoseStreamFailsLeavesNoFile) {
    auto path = fs::path(PathOf("Failed.SaveState.vmrs"));
    platform::host::SavedMachine machine{"Failed", "rid", "", nullptr, {}, "qemu", nullptr};
    EXPECT_EQ(CodeOf([&] {
                  platform::host::WriteSaveStateFile(path, machine, [](int descriptor) {
                      // Bytes are written before the throw, so there is a partly filled file to
                      // clean up.
                      WriteStream(descriptor, "partial");
                      throw ServiceFailure(E_FAIL, "the migration failed");
                  });
              }),
              E_FAIL);
    EXPECT_FALSE(fs::exists(path));
    // Stronger than the line above: the temporary must be gone too, whatever its name. It works
    // because the test puts nothing else into the folder.
    EXPECT_TRUE(fs::is_empty(folder));
}

// Another user of a shared folder plants a link where a save used to put its temporary; a
// killed save left its temporary behind, another save is still writing one.
TEST_F(EngineFiles, ASaveWritesAFreshTemporaryAndRemovesOnlyAbandonedOnes) {
    auto path = fs::path(PathOf("Shared.SaveState.vmrs"));
    auto usersFile = folder / "the user's own file";
    std::ofstream(usersFile) << "mine";
    // The link sits at the plain ".partial" name. A save that opened that name would follow it and
    // overwrite the user's file.
    fs::create_symlink(usersFile, path.string() + ".partial");
    // Both have the form of a save's temporary, the target's name with sixteen hex digits and
    // ".partial"; only the lock taken below tells them apart.
    auto abandoned = path.string() + ".0123456789abcdef.partial", writing = path.string() + ".fedcba9876543210.partial";
    std::ofstream(abandoned) << "left by a killed save";
    std::ofstream(writing) << "being written";
    platform::UniqueFd writer(::open(writing.c_str(), O_RDONLY | O_CLOEXEC));
    // flock belongs to the open file, not to the process, so the save meets this lock although it
    // runs in the same process. It also needs no write access. `writer` has to stay open until the
    // checks are done, since closing it gives up the lock.
    ASSERT_EQ(::flock(writer.get(), LOCK_EX), 0);

    platform::host::SavedMachine machine{"Shared", "rid", "", nullptr, {}, "qemu", nullptr};
    platform::host::WriteSaveStateFile(path, machine,
                                       [&](int descriptor) { WriteStream(descriptor, std::string(1000, 'M')); });
    std::ifstream back(usersFile);
    // Unchanged content shows that the planted link was not followed.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), "mine");
    // Exactly 0600, whatever the umask, since the folder may be shared with other users.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_TRUE(fs::exists(writing)) << "its writer still holds it";

    // Every other file the host writes by name takes the same way.
    auto guestState = PathOf("Shared.vmgs");
    platform::host::CreateEmptyGuestStateFile(guestState, platform::host::GuestStateFileKind::GuestState);
    // Planted after the empty file was made, so it is WriteGuestStateSections that meets the link.
    fs::create_symlink(usersFile, guestState + ".partial");
    platform::host::WriteGuestStateSections(guestState, {{"uefi-vars", "V"}});
    std::ifstream again(usersFile);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "mine");
}

// Follows one file from empty to filled to damaged; the comparison of the whole map also catches a
// section that was added or lost.
TEST_F(EngineFiles, GuestStateSectionsSurviveAndDamageIsRefused) {
    auto path = PathOf("Machine.vmgs");
    platform::host::CreateEmptyGuestStateFile(path, platform::host::GuestStateFileKind::GuestState);
    // A newly made file reads as having no sections, which is not an error: it is the state of a
    // machine before its first start.
    EXPECT_TRUE(platform::host::ReadGuestStateSections(path).empty());
    platform::host::GuestStateSections sections{{"uefi-vars", std::string(1000, 'V')}, {"tpm/tpm2-00.permall", "keys"}};
    platform::host::WriteGuestStateSections(path, sections);
    EXPECT_EQ(platform::host::ReadGuestStateSections(path), sections);
    EXPECT_NO_THROW(platform::host::CheckGuestStateFile(path, platform::host::GuestStateFileKind::GuestState));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::others_read, fs::perms::none) << "it holds the TPM's keys";
    {
        // Overwrites one byte and keeps the size, so the change can be found only by checking the
        // content.
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(100);
        f.put('!');
    }
    EXPECT_EQ(CodeOf([&] { platform::host::ReadGuestStateSections(path); }), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
}

// Spaces, quotes and letters outside ASCII are allowed in a pipe's name; what could leave the
// folder, or names nothing, is refused with E_INVALIDARG.
TEST_F(EngineFiles, PipeNamesBecomeSocketsInTheUsersFolderOnly) {
    struct Case {
        // The refused names are a parent reference, a path with slashes, an empty name, a name
        // without the pipe prefix, and one of 200 characters, too long for a Unix socket's
        // address, which holds 108 bytes on Linux.
        std::string pipe;
        bool accepted;
    } cases[] = {
        {"\\\\.\\pipe\\Example.ComPort1", true},
        {"\\\\.\\pipe\\Ünïcode, with \"quotes\"", true},
        {"\\\\.\\pipe\\..", false},
        {"\\\\.\\pipe\\../../etc/x", false},
        {"\\\\.\\pipe\\", false},
        {"COM1", false},
        {"\\\\.\\pipe\\" + std::string(200, 'x'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pipe);
        if (c.accepted) {
            auto path = platform::host::PipeSocketPath(c.pipe);
            EXPECT_EQ(path.parent_path(), platform::host::PipeSocketFolder());
            // The folder is open to its owner alone, so other users cannot reach the sockets by
            // path.
            EXPECT_EQ((fs::status(path.parent_path()).permissions() & fs::perms::all), fs::perms::owner_all);
        } else {
            EXPECT_EQ(CodeOf([&] { platform::host::PipeSocketPath(c.pipe); }), E_INVALIDARG);
        }
    }
    // SIDs of the form S-1-22-1-<uid> stand for Unix users, so the last number is the uid. A
    // Windows account's SID has no uid here and gives nullopt, not a guess.
    EXPECT_EQ(platform::host::UserOfSid("S-1-22-1-1000"), 1000u);
    EXPECT_EQ(platform::host::UserOfSid("S-1-5-21-1-2-3-1001"), std::nullopt);
}

// The private folders' names in the temporary folder are easy to guess: another user who makes
// one first must not keep the user from every start. The next place is the user's home.
TEST_F(EngineFiles, AFolderAnotherUserTookFirstNeverBlocksTheUser) {
    // Puts the environment back when the test ends, also after a failed ASSERT. The values are
    // restored in the order they were saved, so set each name only once through this object.
    struct Saved {
        std::vector<std::pair<std::string, std::optional<std::string>>> values;
        void Set(const char* name, const std::optional<std::string>& value) {
            // The old value is copied into a string before setenv runs, because the pointer from
            // getenv may stop being valid once the variable changes.
            const char* before = std::getenv(name);
            values.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
            value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
        }
        ~Saved() {
            for (const auto& [name, value] : values)
                value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
        }
    } saved;
    auto temporary = folder / "tmp", home = folder / "home";
    fs::create_directories(temporary);
    fs::create_directories(home);
    saved.Set("TMPDIR", temporary.string());
    saved.Set("HOME", home.string());
    // With these two unset, the folders fall back to the temporary folder, which TMPDIR has just
    // moved inside the test's own.
    saved.Set("XDG_RUNTIME_DIR", std::nullopt);
    saved.Set("KIVOTOS_HOST_STATE", std::nullopt);
    const std::string uid = std::to_string(::getuid());
    struct Case {
        const char* name;
        // Called twice per case, first with the place free and then with it taken, so the function
        // has to look again each time.
        std::function<fs::path()> use;
    } cases[] = {
        {"kivotos-pipes", [] { return platform::host::PipeSocketFolder(); }},
        {"kivotos-machines", [] { return platform::host::MachineWorkFolders(); }},
        {"kivotos-host", [] { return platform::host::HostStateFolder(); }},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // For uid 1000 the first case gives tmp/kivotos-pipes-1000. The uid keeps users apart in a
        // folder they share.
        EXPECT_EQ(testCase.use(), temporary / (std::string(testCase.name) + "-" + uid)) << "the usual place first";
        // Taken: a folder under the same name that is open to all, as another user would make it
        // (as root, that user's own too).
        auto taken = temporary / (std::string(testCase.name) + "-" + uid);
        // The first call made this folder properly, so it is removed to make room for the foreign
        // one.
        fs::remove_all(taken);
        fs::create_directory(taken);
        // Only root may give a folder away. Without root the folder stays the user's own, and its
        // open permissions alone must be enough to have it rejected.
        if (::geteuid() == 0) ASSERT_EQ(::chown(taken.c_str(), 4242, 4242), 0);
        fs::permissions(taken, fs::perms::all);
        auto used = testCase.use();
        // Under the home folder the name needs no uid: tmp/kivotos-pipes-1000 becomes
        // home/.cache/kivotos/kivotos-pipes.
        EXPECT_EQ(used, home / ".cache" / "kivotos" / testCase.name);
        EXPECT_EQ(fs::status(used).permissions(), fs::perms::owner_all);
        // The shared parent must be private as well, since whoever can write to it could replace
        // the folders inside.
        EXPECT_EQ(fs::status(home / ".cache" / "kivotos").permissions(), fs::perms::owner_all);
    }
}

// $XDG_RUNTIME_DIR is trusted only when it is the user's alone; the pipes folder, once checked,
// is the one every later socket goes to, whatever is renamed into its place.
TEST_F(EngineFiles, PipesGoOnlyToAVerifiedFolderThatARenameCannotRedirect) {
    const char* before = std::getenv("XDG_RUNTIME_DIR");
    // Copied at once, as the setenv below may invalidate the pointer from getenv. Whether the
    // variable was set at all is kept apart, so that an unset one is unset again and not left
    // empty.
    std::string saved = before ? before : "";
    struct Restore {
        std::string value;
        bool had;
        ~Restore() { had ? ::setenv("XDG_RUNTIME_DIR", value.c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR"); }
    } restore{saved, before != nullptr};
    auto runtime = folder / "runtime";
    fs::create_directory(runtime);

    // The user owns this folder, but others may write to it, which alone must rule it out.
    fs::permissions(runtime, fs::perms::all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    EXPECT_EQ(platform::host::PipeSocketFolder(), fs::path("/tmp") / ("kivotos-pipes-" + std::to_string(::getuid())))
        << "a runtime folder others can write is not used";

    // The same folder is accepted once its permissions are 0700, so the earlier refusal came from
    // them and nothing else.
    fs::permissions(runtime, fs::perms::owner_all);
    auto pipes = platform::host::PipeSocketFolder();
    ASSERT_EQ(pipes, runtime / "kivotos-pipes");
    auto target = folder / "machine.sock";
    // Nothing listens at `target`: these relays are made only to see where their public sockets
    // appear.
    platform::host::SocketRelay first(platform::host::PipeSocketPath("\\\\.\\pipe\\First"), target, {::getuid()});
    // Someone renames the checked folder away and puts one of their own in its place.
    fs::rename(pipes, runtime / "elsewhere");
    // The replacement has the same name, owner and permissions as the checked folder, so checking
    // the path again would accept it. Only holding on to the original folder tells the two apart.
    fs::create_directory(pipes);
    fs::permissions(pipes, fs::perms::owner_all);
    platform::host::SocketRelay second(platform::host::PipeSocketPath("\\\\.\\pipe\\Second"), target, {::getuid()});
    // The socket's file name is the pipe's name without its prefix, so it can be looked for in
    // both folders.
    EXPECT_TRUE(fs::is_socket(runtime / "elsewhere" / "Second")) << "the socket is made in the folder that was checked";
    EXPECT_FALSE(fs::exists(pipes / "Second"));
}

// A killed run's record names its working folder; the next start clears it, and only it. The
// record is anybody's to forge: ".." and "." under the work folders, a link, another machine's
// folder that still runs, a pid that happens to live.
TEST_F(EngineFiles, ALeftRecordClearsOnlyAnEndedRunsOwnFolder) {
    auto work = folder / "machines";
    fs::create_directories(work);
    const std::string ended = "0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0", running = "1b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0",
                      linked = "2b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0", mixed = "3b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0";
    auto userFile = folder / "the user's file";
    std::ofstream(userFile) << "keep";
    // Lays out files an engine leaves in its folder, including the temporary of an interrupted
    // write and TPM state one level down.
    auto engineFolder = [&](const std::string& name) {
        fs::create_directories(work / name / "tpm");
        for (const char* file : {"qemu.log", "vars.fd", "vars.fd.0123456789abcdef.partial", "tpm/tpm2-00.permall"})
            std::ofstream(work / name / file) << "x";
        return work / name;
    };
    engineFolder(ended);
    // Keeps the folder held until the test ends, as a living run would. Dropping `held` sooner
    // would turn `running` into an abandoned folder.
    auto held = platform::host::HoldWorkFolder(engineFolder(running));
    engineFolder(mixed);
    std::ofstream(work / mixed / "notes.txt") << "not the engine's";
    // The link's name has the form of a machine's folder, but it leads to the test's own folder.
    // Following it would delete the user's file and the other work folders.
    fs::create_directory_symlink(folder, work / linked);
    // The pid 0x3FFFFFF0 is 1073741808, far above the 4194304 that Linux allows, so it names no
    // process and cannot be what protects a folder.
    struct Case {
        const char* name;
        fs::path named;
        int pid;
        std::function<void()> expect;
    } cases[] = {
        {"the parent of the work folders", work / "..", 0x3FFFFFF0, [&] { EXPECT_TRUE(fs::exists(userFile)); }},
        {"the work folders themselves", work / ".", 0x3FFFFFF0,
         [&] { EXPECT_TRUE(fs::exists(work / running / "qemu.log")); }},
        {"a folder that is not a machine's", folder, 0x3FFFFFF0, [&] { EXPECT_TRUE(fs::exists(userFile)); }},
        {"a link named as a machine's folder", work / linked, 0x3FFFFFF0,
         [&] {
             EXPECT_TRUE(fs::is_symlink(work / linked));
             EXPECT_TRUE(fs::exists(userFile));
         }},
        {"a run that still holds its folder", work / running, 0x3FFFFFF0,
         [&] { EXPECT_TRUE(fs::exists(work / running / "vars.fd")); }},
        {"a folder with a file the engine did not make", work / mixed, 0x3FFFFFF0,
         [&] {
             // Files the engine made are removed one by one, and a folder that still holds
             // something else stays with it.
             EXPECT_TRUE(fs::exists(work / mixed / "notes.txt"));
             EXPECT_FALSE(fs::exists(work / mixed / "vars.fd"));
         }},
        {"an ended run whose pid now names a living process", work / ended, static_cast<int>(::getpid()),
         [&] { EXPECT_FALSE(fs::exists(work / ended)); }},
    };
    auto runtimeState = PathOf("Machine.vmrs");
    platform::host::CreateEmptyGuestStateFile(runtimeState, platform::host::GuestStateFileKind::RuntimeState);
    // A runtime state file without a record reads as null, which a start can take as nothing to
    // clear.
    EXPECT_TRUE(platform::host::ReadRuntimeRecord(runtimeState).is_null());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The record goes through the file and back, so the clearing works on what the next start
        // would really read.
        platform::host::WriteRuntimeRecord(runtimeState, {{"Pid", c.pid}, {"Folder", c.named.string()}});
        platform::host::ClearLeftoversOf(platform::host::ReadRuntimeRecord(runtimeState), work);
        c.expect();
    }
    // Writing null takes the record away again; the file must come to exactly 32 bytes and still
    // pass as a runtime state file.
    platform::host::WriteRuntimeRecord(runtimeState, nullptr);
    EXPECT_EQ(fs::file_size(runtimeState), 32u);
    EXPECT_NO_THROW(
        platform::host::CheckGuestStateFile(runtimeState, platform::host::GuestStateFileKind::RuntimeState));
}

// Folders of runs that ended abruptly and that no record names: cleared once free, but firmware
// and TPM state is never lost on the way.
TEST_F(EngineFiles, OrphanWorkFoldersAreClearedOnceFreeWithTheirGuestStateKept) {
    namespace host = platform::host;
    auto work = folder / "orphans";
    fs::create_directories(work);
    // Ages are set by hand, so that both the comparison of file times and the grace for new
    // folders can be tested without waiting.
    auto hourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
    auto newGuestStateFile = [&](const std::string& name, bool old) {
        auto path = PathOf(name);
        host::CreateEmptyGuestStateFile(path, host::GuestStateFileKind::GuestState);
        if (old) fs::last_write_time(path, hourAgo);
        return fs::path(path);
    };
    auto runtimeState = PathOf("Named.vmrs");
    host::CreateEmptyGuestStateFile(runtimeState, host::GuestStateFileKind::RuntimeState);
    // One guest state file is older than the state in the work folders, one is newer than state an
    // hour old. The newer side must win in both cases.
    auto olderFile = newGuestStateFile("Older.vmgs", true), newerFile = newGuestStateFile("Newer.vmgs", false),
         namedFile = newGuestStateFile("Named.vmgs", true);
    // Keeps the held folders locked until the end of the test, past the clearing.
    std::vector<platform::UniqueFd> holds;
    struct Case {
        const char* name;
        // Whether the folder gets firmware variables and TPM state, which are what must not be
        // lost.
        bool guestState;
        // Which guest state file the folder's state belongs to; nullopt leaves the folder without
        // that note.
        std::optional<host::WorkFolderOrigin> origin;
        bool held = false;
        // Sets the folder's state files back an hour, which makes them older than Newer.vmgs.
        bool staleState = false;
        // The expected outcome: true when the folder must still be there afterwards. It has no
        // default, so each case has to give it.
        bool kept;
        // A guest state file whose sections must be the same before and after; empty when the case
        // has none to compare.
        fs::path unchangedFile = {};
        // Words expected in the trace when a folder with state is left in place, so that the user
        // can learn why.
        const char* traced = nullptr;
        fs::path folder = {};
    } cases[] = {
        {"a free folder without guest state", false, std::nullopt, false, false, false},
        {"a folder its living run holds", true, host::WorkFolderOrigin{namedFile, "t", ""}, true, false, true,
         namedFile},
        {"a folder its runtime record names", true, host::WorkFolderOrigin{namedFile, "t", runtimeState}, false, false,
         true, namedFile, "left to the next start"},
        {"guest state from an unknown guest state file", true, std::nullopt, false, false, true, {},
         "did not say which guest state file"},
        {"guest state whose guest state file is gone", true,
         host::WorkFolderOrigin{folder / "Gone.vmgs", "t", PathOf("Gone.vmrs")}, false, false, true, {},
         "is not there"},
        {"guest state newer than its guest state file", true, host::WorkFolderOrigin{olderFile, "t", runtimeState},
         false, false, false},
        {"guest state older than its guest state file", true, host::WorkFolderOrigin{newerFile, "t", ""}, false, true,
         false, newerFile},
        {"a folder made a moment ago, not held yet", false, std::nullopt, false, false, true},
    };
    std::map<fs::path, host::GuestStateSections> before;
    int index = 0;
    for (auto& c : cases) {
        // The index becomes the last hex digit, giving names that end in e9f0 to e9f7. An eleventh
        // case would add a second digit and break the form of a machine's folder name.
        c.folder = work / ("4b1c2d3e-4f50-6172-8394-a5b6c7d8e9f" + std::to_string(index++));
        fs::create_directories(c.folder / "tpm");
        std::ofstream(c.folder / "qemu.log") << "log";
        if (c.origin) host::RecordWorkFolderOrigin(c.folder, *c.origin);
        if (c.guestState) {
            std::ofstream(c.folder / "vars.fd") << "vars of " << c.name;
            std::ofstream(c.folder / "tpm" / "tpm2-00.permall") << "tpm of " << c.name;
            if (c.staleState)
                for (const char* file : {"vars.fd", "tpm/tpm2-00.permall"}) fs::last_write_time(c.folder / file, hourAgo);
        }
        // Set after the files are in place, because adding an entry to a folder renews its time.
        // The last case is left out and stays new, so it has to remain last in the table.
        if (&c != &std::end(cases)[-1]) fs::last_write_time(c.folder, hourAgo);
        if (c.held) holds.push_back(host::HoldWorkFolder(c.folder));
        // Taken before the clearing, to be compared with the same file after it.
        if (!c.unchangedFile.empty()) before[c.unchangedFile] = host::ReadGuestStateSections(c.unchangedFile);
    }
    // The index 2 is the case of the folder its record names, so keep it in step with the table.
    // The case with newer state refers to the same runtime file, but this record names a different
    // folder and so does not protect that one.
    host::WriteRuntimeRecord(runtimeState, {{"Folder", cases[2].folder.string()}});
    std::ofstream(work / "not a machine's folder") << "keep";

    ::setenv("KIVOTOS_HOST_TRACE", "1", 1);
    // The trace goes to stderr, and it is captured only around the clearing, so the setup's own
    // output is not in it.
    testing::internal::CaptureStderr();
    host::ClearOrphanWorkFolders(work);
    std::string trace = testing::internal::GetCapturedStderr();
    ::unsetenv("KIVOTOS_HOST_TRACE");

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.guestState) {
            // Asked only of cases that were given state, as the others never had a vars.fd.
            EXPECT_EQ(fs::exists(c.folder / "vars.fd"), c.kept);
        }
        EXPECT_EQ(fs::exists(c.folder), c.kept);
        if (!c.unchangedFile.empty()) {
            EXPECT_EQ(host::ReadGuestStateSections(c.unchangedFile), before[c.unchangedFile]);
        }
        if (c.traced) {
            // The folder must be named along with the reason, since several folders are left in
            // one pass.
            EXPECT_NE(trace.find(c.folder.string()), std::string::npos) << trace;
            EXPECT_NE(trace.find(c.traced), std::string::npos) << trace;
        }
    }
    // The folder with newer state is gone, so its content must have been packed into Older.vmgs
    // first: vars.fd as "uefi-vars", the TPM file under its relative path, and the "t" of its
    // origin as "uefi-template". The expected texts contain the case's name and change with it.
    auto packed = host::ReadGuestStateSections(olderFile);
    EXPECT_EQ(packed["uefi-vars"], "vars of guest state newer than its guest state file");
    EXPECT_EQ(packed["tpm/tpm2-00.permall"], "tpm of guest state newer than its guest state file");
    EXPECT_EQ(packed["uefi-template"], "t");
    // An entry whose name is not that of a machine's folder is left alone.
    EXPECT_TRUE(fs::exists(work / "not a machine's folder"));
}

// Peers are told apart by their uid: one the document does not name is let in and dropped.
TEST_F(EngineFiles, ARelayAdmitsOnlyTheNamedUsers) {
    auto target = folder / "machine.sock";
    int machine = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; as the address was zeroed, the path is
    // always terminated.
    std::strncpy(address.sun_path, target.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(machine, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(machine, 4), 0);
    // Sends "ping" through a relay and returns the reply, or an empty string when the connection
    // was closed or reset without one.
    auto exchange = [&](const fs::path& relay) {
        int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un to{};
        to.sun_family = AF_UNIX;
        std::strncpy(to.sun_path, relay.c_str(), sizeof to.sun_path - 1);
        // Expected to succeed for a refused user too, as the relay can learn a peer's uid only
        // once it is connected.
        EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        // A refused client may find the relay's end closed already: that must fail the write, not
        // end the test with SIGPIPE.
        (void)!::send(client, "ping", 4, MSG_NOSIGNAL);
        char reply[8] = {};
        ssize_t got = ::read(client, reply, sizeof reply);
        ::close(client);
        return got > 0 ? std::string(reply, static_cast<std::size_t>(got)) : std::string();
    };
    // Answers exactly one connection. That one has to be the owner's, so a stranger passed on to
    // the machine would use it up.
    std::thread echo([&] {
        int peer = ::accept(machine, nullptr, nullptr);
        char buffer[8];
        ssize_t got = ::read(peer, buffer, sizeof buffer);
        if (got > 0) (void)!::write(peer, buffer, static_cast<std::size_t>(got));
        ::close(peer);
    });
    {
        // The relay admits only the uid after the test's own, which makes the test itself the
        // stranger.
        platform::host::SocketRelay stranger(folder / "stranger.sock", target, {::getuid() + 1});
        EXPECT_EQ(exchange(stranger.PublicPath()), "");
        platform::host::SocketRelay owner(folder / "owner.sock", target, {::getuid()});
        EXPECT_EQ(exchange(owner.PublicPath()), "ping");
        // The path already belongs to a living relay, so a second one is refused with
        // ERROR_PIPE_BUSY and does not take the first one's place.
        EXPECT_EQ(CodeOf([&] { platform::host::SocketRelay twice(folder / "owner.sock", target, {::getuid()}); }),
                  HRESULT_FROM_WIN32(ERROR_PIPE_BUSY));
    }
    echo.join();
    ::close(machine);
    // The scope above has ended, so the relays' destructors have run and must have removed the
    // public socket.
    EXPECT_FALSE(fs::exists(folder / "owner.sock"));
}

// A first client holds the pipe, a second must be turned away while it does, and a third must get
// through after the first has gone.
TEST_F(EngineFiles, AOneClientPipeRefusesASecondClientAtOnceAndServesOneOnceTheFirstLeaves) {
    auto target = folder / "com.sock";
    int machine = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, target.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(machine, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(machine, 4), 0);
    // A serial port's socket: one client after the other, each echoed until it leaves.
    std::thread echo([&] {
        // Two connections are served, the first client's and the one that finally succeeds.
        // Refused clients must not reach this socket, or they would use up a turn.
        for (int served = 0; served < 2; ++served) {
            int peer = ::accept(machine, nullptr, nullptr);
            char buffer[16];
            for (ssize_t got; (got = ::read(peer, buffer, sizeof buffer)) > 0;)
                (void)!::write(peer, buffer, static_cast<std::size_t>(got));
            ::close(peer);
        }
    });
    // The last argument limits the relay to one client at a time.
    platform::host::SocketRelay relay(folder / "com1.sock", target, {::getuid()}, 1);
    auto connect = [&] {
        int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un to{};
        to.sun_family = AF_UNIX;
        std::strncpy(to.sun_path, relay.PublicPath().c_str(), sizeof to.sun_path - 1);
        EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        return client;
    };
    // What comes back within two seconds; empty when the relay closed the connection.
    auto ask = [](int client, const char* text) {
        (void)!::send(client, text, std::strlen(text), MSG_NOSIGNAL);
        pollfd entry{client, POLLIN, 0};
        // A closed connection also ends the poll, and the read then gives an empty string. "<no
        // answer>" therefore means the client was left hanging, which must not pass for a refusal.
        if (::poll(&entry, 1, 2000) != 1) return std::string("<no answer>");
        char reply[16] = {};
        ssize_t got = ::read(client, reply, sizeof reply);
        return got > 0 ? std::string(reply, static_cast<std::size_t>(got)) : std::string();
    };
    int first = connect();
    EXPECT_EQ(ask(first, "one"), "one");
    int second = connect();
    EXPECT_EQ(ask(second, "two"), "") << "a second client is refused, not left waiting";
    ::close(second);
    ::close(first);
    std::string answer;
    // The relay learns of the first client's leaving on its own time, so an early attempt may
    // still be refused. Up to a hundred attempts, 10 ms apart, allow for that without a fixed
    // wait.
    for (int attempt = 0; attempt < 100 && answer != "three"; ++attempt) {
        int third = connect();
        answer = ask(third, "three");
        ::close(third);
        if (answer != "three") std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(answer, "three") << "the pipe serves the next client once the first has left";
    // The echo thread ends once its second client has left, which the close in the loop above
    // brings about.
    echo.join();
    ::close(machine);
}

}  // namespace
