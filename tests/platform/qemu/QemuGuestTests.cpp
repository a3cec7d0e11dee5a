// Real guests on the QEMU engine: what the program asks of a machine happens to the guest.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <handleapi.h>
#include <processthreadsapi.h>
#include <synchapi.h>

#include "QemuTestSupport.h"
#include "host/compute/SaveStateFile.h"
#include "host/compute/qemu/GuestStateStore.h"
#include "host/compute/qemu/PipeSockets.h"
#include "platform/host/process/ChildProcess.h"
#include "platform/host/compute/qemu/EngineDeviceSets.h"

namespace qemutest {
namespace {

using computetest::Collected;
using computetest::TestSystem;

// The event data is the JSON text of an exit event. It is kept unparsed, and the tests parse it
// and compare its "ExitType" with values such as "GracefulExit" or "UnexpectedExit".
struct Exit {
    std::string data;
};

// The context has to be the Collected<Exit> whose address was given to
// HcsSetComputeSystemCallback, since the cast is unchecked. Events of other types are dropped, so
// a collector holds exits alone.
void CALLBACK OnEvent(HCS_EVENT* event, void* context) {
    if (event->Type == HcsEventSystemExited)
        static_cast<Collected<Exit>*>(context)->Add({platform::WideToUtf8(event->EventData)});
}

// Tells whether `user` may connect to the socket. socat copies /dev/null one way, so it meets the
// end of input at once and exits with 0 if the connection was made. A missing socket or a missing
// socat also gives false, so a refusal means something only beside a success on the same socket.
bool Reaches(const std::string& socket, const char* user) {
    // runuser needs the tests to run as root. The path stands in single quotes for the shell, so
    // it must not contain one itself.
    std::string command = std::string("runuser -u ") + user + " -- socat -u OPEN:/dev/null UNIX-CONNECT:'" + socket +
                          "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

// Reads the whole file as it is. A file that cannot be opened gives an empty string, which the
// loops that poll for a state file count on: they go on until there is enough text.
std::string Bytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// Writes the configuration file of the test guest's machine `id` on `disk` (1 processor,
// 256 MB, its state files beside it), with the members of `extra` added, and gives its path.
std::string WriteGuestConfiguration(const std::string& path, const std::string& id, const std::string& disk,
                                    const json& extra = json::object()) {
    // The state file names are relative and derive from the id, so a machine "Killed7" has
    // "Killed7.vmgs" and "Killed7.vmrs", which the tests then read through PathOf.
    json machine = {{"Type", "VirtualMachine"},
                    {"Version", 1},
                    {"GuestType", "Linux"},
                    {"Name", id},
                    {"ProcessorCount", 1},
                    {"MemorySize", 256},
                    {"GuestStateFile", id + ".vmgs"},
                    {"RuntimeStateFile", id + ".vmrs"},
                    {"ScsiDevices", {{{"Type", "VirtualDisk"}, {"Path", disk}}}}};
    // update works on the top level: a member of `extra` replaces a default of the same name whole
    // and is not merged into it.
    machine.update(extra);
    // A UTF-8 byte order mark precedes the JSON, and dump() without an indent writes one line. A
    // later test tells by this layout whether the program has written the file back. The temporary
    // stream closes at the end of the statement, so the file is complete when the path is
    // returned.
    std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBF" << json{{"Kivotos", machine}}.dump();
    return path;
}

using QemuGuest = QemuTest;

// One guest goes through a whole life, as the program leads it: every check shares its boot.
TEST_F(QemuGuest, RunsPausesChangesSavesAndResumesFromItsSavedState) {
    const std::string id = "Life" + tag;
    auto disk = PrepareGuest(id);
    TestSystem system;
    auto document = GuestDocument(id, disk);
    ASSERT_EQ(system.Create(id, document).code, S_OK) << system.Properties().document;
    Collected<Exit> exits;
    // Registered before Start, so that an exit early in the run is not missed.
    ASSERT_EQ(HcsSetComputeSystemCallback(system.system, HcsEventOptionNone, &exits, OnEvent), S_OK);
    auto com = Socket(id, "com0");
    // The port is connected before the machine starts, so the guest's first lines have a reader.
    SerialPort serial(com);
    ASSERT_TRUE(serial.Connected()) << com;
    ASSERT_EQ(system.Start().code, S_OK);
    using ScreenStatus = platform::host::GuestScreenStatus;
    // Makes a predicate for Collected::WaitFor. `kind` is captured by value because the inner
    // lambda is used after this call has returned.
    const auto isStatus = [](ScreenStatus::Kind kind) {
        return [kind](const ScreenStatus& s) { return s.What == kind; };
    };
    {
        SCOPED_TRACE("the screen says the machine is starting until the guest shows its own picture");
        // Declared before the console, so it is destroyed after it: the session's callback holds a
        // reference to this collector.
        Collected<ScreenStatus> told;
        auto console =
            platform::host::OpenConsoleSession(platform::host::FindComputeSystem(id)->RuntimeId, {},
                                               [&](const platform::host::ConsoleSessionEvent& event) {
                                                   if (event.What ==
                                                       platform::host::ConsoleSessionEvent::Kind::StatusChanged)
                                                       told.Add(event.Status);
                                               });
        ASSERT_TRUE(console.Session);
        // This is read before the test waits for the guest's READY line, while the screen still
        // has nothing of the guest's to show.
        EXPECT_EQ(console.Session->Screen().Status.What, ScreenStatus::Kind::Starting)
            << "QEMU's placeholder is the guest's picture";
        ASSERT_NE(serial.WaitFor("KIVOTOS GUEST READY boot=1"), "");
        EXPECT_TRUE(told.WaitFor(isStatus(ScreenStatus::Kind::None))) << "the guest's picture never showed";
    }

    {
        SCOPED_TRACE("pause stops the guest's clock, resume lets it go on");
        // The count from before the pause is the lower bound for the answer after it. A negative
        // count is no answer, so the test stops there.
        long before = serial.Count();
        ASSERT_GE(before, 0);
        ASSERT_EQ(system.Pause().code, S_OK);
        // The question goes out while the guest is stopped and is not sent again. Silence for 700
        // ms shows the pause, and the line read after Resume is the answer to this same question.
        serial.Send("count");
        EXPECT_EQ(serial.WaitFor("COUNT ", std::chrono::milliseconds(700)), "");
        ASSERT_EQ(system.Resume().code, S_OK);
        auto line = serial.WaitFor("COUNT ", std::chrono::seconds(10));
        ASSERT_NE(line, "");
        // The 6 is the length of "COUNT " with its space, so "COUNT 41" gives 41. stol stops at
        // the first character after the digits.
        long paused = std::stol(line.substr(line.find("COUNT ") + 6));
        EXPECT_GE(paused, before);
        // With 10 counted before the pause, answers from 10 to 15 pass. Less would mean a guest
        // that began again, and more a counter that did not stop.
        EXPECT_LT(paused - before, 6) << "the counter ran on while the machine was paused";
    }
    {
        SCOPED_TRACE("the pipes admit the owner and nobody else");
        // Root's success gives the refusal of "nobody" its meaning: it shows that the socket
        // exists and that the probe itself works.
        EXPECT_TRUE(Reaches(com, "root"));
        EXPECT_FALSE(Reaches(com, "nobody"));
        auto basic = Socket(id, "VideoMonitor");
        EXPECT_TRUE(Reaches(basic, "root"));
        EXPECT_FALSE(Reaches(basic, "nobody"));
        // SerialPort serves here as a plain reader of a socket. In the RFB protocol the server
        // speaks first, so its version line arrives without the test sending anything.
        SerialPort vnc(basic);
        EXPECT_NE(vnc.WaitFor("RFB 003.008", std::chrono::seconds(5)), "")
            << "the basic connection is the guest's VNC server";
        auto display = platform::host::FindGuestScreen(platform::host::FindComputeSystem(id)->RuntimeId);
        ASSERT_TRUE(display);
        EXPECT_EQ(display->Sockets.Basic, basic);
        EXPECT_EQ(display->Sockets.Enhanced, Socket(id, "EnhancedModeVideo"));
        EXPECT_TRUE(Reaches(display->Sockets.Enhanced, "root"));
        // The enhanced session's devices are there from the start, idle in the basic session.
        EXPECT_EQ(Engine(id)["DeviceSet"], 2);
        for (const char* device : {"video", "agents", "agent", "webdav", "sound", "sound-codec", "usb", "usbredir0",
                                   "usbredir3", "ccid", "smartcard"})
            EXPECT_TRUE(HasDevice(id, device)) << device;
        // The guest chose 1024x768 (its MODE line); the console hears it within a look or two.
        for (int look = 0; look < 30 && !(platform::host::FindComputeSystem(id)->GuestScreen ==
                                          platform::host::GuestScreenSize{1024, 768});
             ++look)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The loop above gives up after 30 looks of 100 ms, about 3 seconds, without failing. This
        // check is the one that fails, and it looks the machine up anew.
        EXPECT_EQ(platform::host::FindComputeSystem(id)->GuestScreen, (platform::host::GuestScreenSize{1024, 768}));
    }
    {
        SCOPED_TRACE("disks, adapters and memory come and go while it runs");
        // The image is copied into the test's own folder, so that granting access and attaching
        // act on the copy and not on the build's file.
        auto iso = PathOf("extra.iso");
        std::filesystem::copy_file(std::filesystem::path(KIVOTOS_BINARY_DIR) / "guest" / "extra.iso", iso);
        Grant(id, iso);
        // The last part of the path is the number of the attachment. Number 0 is the boot disk, so
        // 1 is free, and the device that appears for it is "scsi1".
        std::string attachment = std::string("VirtualMachine/Devices/Scsi/") + ControllerName + "/Attachments/1";
        ASSERT_EQ(system
                      .Modify(json{{"ResourcePath", attachment},
                                   {"RequestType", "Add"},
                                   {"Settings", {{"Type", "Iso"}, {"Path", iso}}}})
                      .code,
                  S_OK);
        EXPECT_TRUE(HasDevice(id, "scsi1"));
        EXPECT_EQ(system.Modify(json{{"ResourcePath", attachment}, {"RequestType", "Remove"}}).code, S_OK);
        // The number must be free again here, because the refused disk below is added at the same
        // place.
        EXPECT_FALSE(HasDevice(id, "scsi1"));

        // The first eight bytes are the signature of a VHDX file and the rest is filler. The file
        // therefore starts like a VHDX but has none of the structures that must follow.
        auto damaged = PathOf("damaged.vhdx");
        std::ofstream(damaged, std::ios::binary) << "vhdxfile" << std::string(4096, '\x5A');
        Grant(id, damaged);
        auto refused = system.Modify(json{{"ResourcePath", attachment},
                                          {"RequestType", "Add"},
                                          {"Settings", {{"Type", "VirtualDisk"}, {"Path", damaged}}}});
        EXPECT_EQ(refused.code, HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
        EXPECT_NE(refused.Message().find("damaged.vhdx"), std::string::npos) << refused.Message();
        // A refused change must not stay in the machine's configuration either, or the
        // configuration would list a disk that the guest does not have.
        EXPECT_FALSE(platform::host::FindComputeSystem(id)
                         ->Configuration["VirtualMachine"]["Devices"]["Scsi"][ControllerName]["Attachments"]
                         .contains("1"));

        // The adapter's settings name the endpoint by its id, so the endpoint is made first.
        CreateEndpoint(AdapterId);
        std::string adapter = std::string("VirtualMachine/Devices/NetworkAdapters/") + AdapterId;
        json settings = {{"EndpointId", AdapterId}, {"MacAddress", "00-15-5D-00-00-07"}};
        ASSERT_EQ(system.Modify(json{{"ResourcePath", adapter}, {"RequestType", "Add"}, {"Settings", settings}}).code,
                  S_OK);
        EXPECT_TRUE(HasDevice(id, "nic0"));
        EXPECT_EQ(system.Modify(json{{"ResourcePath", adapter}, {"RequestType", "Remove"}, {"Settings", settings}})
                      .code,
                  S_OK);

        // Growing the memory of a running machine shows up as a memory module, "dimm0". The saved
        // state then belongs to a machine of 512 MB, which is why the restore below sets that size
        // in its document.
        ASSERT_EQ(system
                      .Modify(json{{"ResourcePath", "VirtualMachine/ComputeTopology/Memory/SizeInMB"},
                                   {"RequestType", "Update"},
                                   {"Settings", 512}})
                      .code,
                  S_OK);
        EXPECT_TRUE(HasDevice(id, "dimm0"));
    }
    // The saved state must hold a count a new boot would not have: wait for the first tick.
    long counted = serial.Count();
    // Looks again while the answer is 0, at most 100 times with 100 ms between. A negative answer
    // also ends the loop and then fails the assertion below it.
    for (int look = 0; look < 100 && counted == 0; ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        counted = serial.Count();
    }
    ASSERT_GT(counted, 0) << "the guest runs on";
    auto saveFile = PathOf(id + ".SaveState.vmrs");
    auto saveOptions = json{{"SaveStateFilePath", saveFile}, {"SaveType", "ToFile"}}.dump();
    // Both saves below start from this pause. The failing one has to lead back to it, so the
    // second needs no pause of its own.
    ASSERT_EQ(system.Pause().code, S_OK);
    // The console's screen hears how far a save has come.
    Collected<ScreenStatus> statuses;
    // The session reports into `statuses`, which is declared first so that it outlives the
    // session. It stays open over both saves, so the collector holds the statuses of the failed
    // save followed by those of the good one.
    auto console = platform::host::OpenConsoleSession(platform::host::FindComputeSystem(id)->RuntimeId, {},
                                                      [&](const platform::host::ConsoleSessionEvent& event) {
                                                          if (event.What ==
                                                              platform::host::ConsoleSessionEvent::Kind::StatusChanged)
                                                              statuses.Add(event.Status);
                                                      });
    ASSERT_TRUE(console.Session);
    {
        SCOPED_TRACE("a save that fails leaves no file");
        // The injected failure acts once: the Save after it gets this code, and the Save further
        // down succeeds without the failure being cleared.
        platform::host::InjectFailure("qmp:migrate", static_cast<HRESULT>(0x80370118));
        EXPECT_EQ(system.Save(saveOptions).code, static_cast<HRESULT>(0x80370118));
        EXPECT_FALSE(std::filesystem::exists(saveFile));
        // Neither the final name nor the ".partial" name beside it may be left, since either would
        // be a piece of a save that did not happen.
        EXPECT_FALSE(std::filesystem::exists(saveFile + ".partial"));
        EXPECT_EQ(system.State(), "Paused");
        // back() on an empty list is undefined, so the test stops here if no status came.
        ASSERT_FALSE(statuses.Values().empty());
        EXPECT_EQ(statuses.Values().back().What, ScreenStatus::Kind::Paused)
            << "the screen is the paused machine's again";
    }
    // The same options and the same file name are used again, so this also shows that a failed
    // save does not stand in the way of the next one.
    ASSERT_EQ(system.Save(saveOptions).code, S_OK);
    {
        auto values = statuses.Values();
        // Looks for the first status that carries a measure. A Saving status with a Total of 0 has
        // no known size yet and says nothing about progress.
        auto measured = std::find_if(values.begin(), values.end(), [](const ScreenStatus& status) {
            return status.What == ScreenStatus::Kind::Saving && status.Total > 0;
        });
        ASSERT_NE(measured, values.end()) << "no progress from QEMU's migration";
        EXPECT_LE(measured->Done, measured->Total);
        // After a save that succeeds the screen does not go back to Paused, unlike after the
        // failed one above.
        EXPECT_EQ(values.back().What, ScreenStatus::Kind::Saving);
    }
    console.Session.reset();
    // The next machine is created under the same id, so this one has to be over first.
    ASSERT_EQ(system.Terminate().code, S_OK);
    {
        SCOPED_TRACE("the restored guest goes on from where it was");
        // `document` itself is changed and not a copy, so the damaged state at the end of the test
        // is tried with the same restore settings.
        document["VirtualMachine"]["RestoreState"] = {{"SaveStateFilePath", saveFile}};
        document["VirtualMachine"]["ComputeTopology"]["Memory"]["SizeInMB"] = 512u;
        Grant(id, saveFile);
        TestSystem restored;
        ASSERT_EQ(restored.Create(id, document).code, S_OK) << restored.Properties().document;
        // The collector is the one of the first machine and may already hold that machine's exit.
        // The wait below therefore looks for an exit of the type "UnexpectedExit" and not for the
        // next exit.
        ASSERT_EQ(HcsSetComputeSystemCallback(restored.system, HcsEventOptionNone, &exits, OnEvent), S_OK);
        SerialPort again(Socket(id, "com0"));
        // Restoring until the restored guest's picture shows, which it does once the machine runs.
        const std::string restoredId = platform::host::FindComputeSystem(id)->RuntimeId;
        // Taken between Create and Start: the state is loaded by then but the guest does not run,
        // so the screen still waits as Restoring while no activity is under way.
        auto screen = platform::host::FindGuestScreen(restoredId);
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->Waiting, ScreenStatus::Kind::Restoring);
        EXPECT_EQ(screen->Activity, ScreenStatus{}) << "the load is over once the machine is created";
        ASSERT_EQ(restored.Start().code, S_OK);
        // About 5 seconds at most. A screen that disappears ends the loop as well, and the
        // assertion after it reports that case.
        for (int look = 0; look < 50 && screen && screen->Waiting != ScreenStatus::Kind::None; ++look) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            screen = platform::host::FindGuestScreen(restoredId);
        }
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->Waiting, ScreenStatus::Kind::None) << "the restored guest's picture never showed";
        // `counted` was above 0 when the state was saved. Had the guest begun anew it would start
        // below that, so an equal or higher count shows that its memory came back.
        long saved = again.Count();
        EXPECT_GE(saved, counted);
        // The READY line belongs to a boot. Its absence for 300 ms backs up the count, as a
        // restored guest has no reason to print it again.
        EXPECT_EQ(again.WaitFor("READY", std::chrono::milliseconds(300)), "") << "the guest booted anew";

        // The trace above is still in scope, so a failure from here on prints both descriptions.
        SCOPED_TRACE("QEMU dying ends the machine as an unexpected exit, its guest state whole");
        auto before = Bytes(PathOf(id + ".vmgs"));
        ::kill(Engine(id)["Pid"].get<int>(), SIGKILL);
        ASSERT_TRUE(
            exits.WaitFor([](const Exit& exit) { return json::parse(exit.data)["ExitType"] == "UnexpectedExit"; }));
        EXPECT_EQ(restored.State(), "Stopped");
        // Reading the sections throws when the file cannot be read as a guest state, so a read
        // that passes is the test for a whole file.
        EXPECT_NO_THROW(platform::host::ReadGuestStateSections(PathOf(id + ".vmgs")));
        EXPECT_FALSE(before.empty());
    }
    {
        SCOPED_TRACE("a saved state whose stream is damaged is refused, the machine's files as they were");
        // Opened for reading and writing at once, which keeps the content. Opening it for writing
        // alone would empty the file.
        std::fstream file(saveFile, std::ios::binary | std::ios::in | std::ios::out);
        file.seekg(0, std::ios::end);
        // Half the file's size, so byte 500 of a file of 1000 bytes: well away from both ends and
        // so from the record at the front, inside the stream.
        auto middle = static_cast<std::streamoff>(file.tellg()) / 2;
        file.seekg(middle);
        char byte = 0;
        file.read(&byte, 1);
        // The read moved the position on by one, so this goes back to the same byte. A file stream
        // also needs a seek between reading and writing.
        file.seekp(middle);
        // The exclusive or flips a single bit, so the byte surely differs, for example 0x41
        // becomes 0x61, while the file keeps its length.
        byte = static_cast<char>(byte ^ 0x20);
        file.write(&byte, 1);
        // Closing writes the changed byte out. Without it Create could still read the undamaged
        // file.
        file.close();
        // Taken after the killed run and right before the attempt, so a difference afterwards can
        // come only from the refused Create.
        auto guestState = Bytes(PathOf(id + ".vmgs"));
        TestSystem refused;
        auto created = refused.Create(id, document);
        EXPECT_EQ(created.code, HRESULT_FROM_WIN32(ERROR_INVALID_DATA)) << created.document;
        EXPECT_NE(created.Message().find("checksum"), std::string::npos) << created.Message();
        EXPECT_EQ(Bytes(PathOf(id + ".vmgs")), guestState);
    }
}

// A save made with the earlier device set (standard VGA, the agent's port alone), as the
// program saved machines before it gave them the enhanced session's devices, restores with
// that set: QEMU loads a state only into the devices it came from.
TEST_F(QemuGuest, AStateSavedWithTheEarlierDevicesIsRestoredWithThem) {
    const std::string id = "Earlier" + tag;
    auto disk = PrepareGuest(id);
    auto document = GuestDocument(id, disk);
    auto saveFile = PathOf(id + ".SaveState.vmrs");
    // Kept outside the block, since the count from before the save is compared with the restored
    // guest's at the end of the test.
    long counted = -1;
    {
        // The set applies to machines built from now on, so it has to be chosen before Create.
        platform::host::BuildNewMachinesWithDeviceSet(1);
        TestSystem system;
        auto created = system.Create(id, document);
        // Put back before the result is checked: a failed assertion leaves the test at once, and
        // set 1 would then stay in force for the tests that follow.
        platform::host::BuildNewMachinesWithDeviceSet(0);
        ASSERT_EQ(created.code, S_OK) << created.document;
        // "video" is in both sets and "usb" only in the later one, so the pair shows that the
        // machine has devices, and those of the earlier set.
        EXPECT_TRUE(HasDevice(id, "video"));
        EXPECT_FALSE(HasDevice(id, "usb"));
        SerialPort serial(Socket(id, "com0"));
        ASSERT_EQ(system.Start().code, S_OK);
        ASSERT_NE(serial.WaitFor("KIVOTOS GUEST READY boot=1"), "") << serial.Recent();
        // Unlike the loop in the test above, this one also looks again after a negative answer,
        // because `counted` starts at -1.
        for (int look = 0; look < 100 && counted <= 0; ++look) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            counted = serial.Count();
        }
        ASSERT_GT(counted, 0);
        ASSERT_EQ(system.Pause().code, S_OK);
        ASSERT_EQ(system.Save(json{{"SaveStateFilePath", saveFile}, {"SaveType", "ToFile"}}.dump()).code, S_OK);
        ASSERT_EQ(system.Terminate().code, S_OK);
    }
    // The earlier program's record names no set; the stream stays as QEMU wrote it.
    auto rewrite = [&](const json& set) {
        // Replaces the name of the device set in the save file's record and leaves the stream byte
        // for byte as it was. With null the name is removed, with a number it is set.
        auto saved = platform::host::ReadSaveStateFile(saveFile);
        std::ifstream file(saveFile, std::ios::binary);
        file.seekg(static_cast<std::streamoff>(saved.StreamOffset));
        // The stream is read into memory in full before the file is written again, because the new
        // file takes the same path.
        std::string stream(saved.StreamLength, '\0');
        file.read(stream.data(), static_cast<std::streamsize>(stream.size()));
        file.close();
        // The rewritten record goes back through WriteSaveStateFile, so the file stays well formed
        // and the device set is the one thing that differs.
        if (set.is_null())
            saved.EngineState.erase("DeviceSet");
        else
            saved.EngineState["DeviceSet"] = set;
        // The writer hands over a descriptor at the moment the stream is due. A write that takes
        // fewer bytes than the stream has counts as a failure.
        platform::host::WriteSaveStateFile(saveFile, saved, [&](int descriptor) {
            ASSERT_EQ(::write(descriptor, stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
        });
    };
    document["VirtualMachine"]["RestoreState"] = {{"SaveStateFilePath", saveFile}};
    Grant(id, saveFile);
    {
        SCOPED_TRACE("restored into today's devices, the state is refused and the save file kept");
        // The record now claims set 2 while the stream came from set 1. The machine is built with
        // devices that the stream does not fit, so the load has to fail.
        rewrite(2);
        TestSystem refused;
        auto created = refused.Create(id, document);
        EXPECT_EQ(created.code, HRESULT_FROM_WIN32(ERROR_INVALID_DATA)) << created.document;
        // The file must survive the refusal: the rewrite below reads its record and stream again.
        EXPECT_TRUE(std::filesystem::exists(saveFile));
    }
    SCOPED_TRACE("the earlier program's save goes on where it was, with the earlier devices");
    // A null pointer becomes a JSON null, so the member is erased. A record without it has to be
    // taken as set 1, which the check of "DeviceSet" below confirms.
    rewrite(nullptr);
    TestSystem restored;
    auto created = restored.Create(id, document);
    ASSERT_EQ(created.code, S_OK) << created.document;
    EXPECT_EQ(Engine(id)["DeviceSet"], 1);
    EXPECT_FALSE(HasDevice(id, "usb"));
    SerialPort again(Socket(id, "com0"));
    ASSERT_EQ(restored.Start().code, S_OK);
    EXPECT_GE(again.Count(), counted);
    EXPECT_EQ(again.WaitFor("READY", std::chrono::milliseconds(300)), "") << "the guest booted anew";
    EXPECT_EQ(restored.Terminate().code, S_OK);
}

// Boot entries and TPM state live in the guest state file, from one run to the next.
TEST_F(QemuGuest, KeepsFirmwareVariablesAndTpmStateFromBootToBoot) {
    const std::string id = "Boots" + tag;
    auto disk = PrepareGuest(id, "guest.vhd");
    std::string tpmState;
    // The guest prints the number of its boot. "boot=2" in the second round shows that something
    // from the first run reached the next machine.
    for (int boot = 1; boot <= 2; ++boot) {
        SCOPED_TRACE("boot " + std::to_string(boot));
        TestSystem system;
        // The last argument asks for a TPM and the one before it, false here, for Secure Boot.
        ASSERT_EQ(system.Create(id, GuestDocument(id, disk, false, true)).code, S_OK) << system.Properties().document;
        // New for each boot, so the exit of the first run cannot pass for that of the second.
        Collected<Exit> exits;
        ASSERT_EQ(HcsSetComputeSystemCallback(system.system, HcsEventOptionNone, &exits, OnEvent), S_OK);
        SerialPort serial(Socket(id, "com0"));
        ASSERT_EQ(system.Start().code, S_OK);
        ASSERT_NE(serial.WaitFor("KIVOTOS GUEST READY boot=" + std::to_string(boot)), "");
        serial.Send("poweroff");
        // The guest state file is read only after the machine has ended by itself, since what the
        // run changed is written back at its end.
        ASSERT_TRUE(
            exits.WaitFor([](const Exit& exit) { return json::parse(exit.data)["ExitType"] == "GracefulExit"; }));
        auto sections = platform::host::ReadGuestStateSections(PathOf(id + ".vmgs"));
        // Checked before the section is used, because the index operator would add an empty
        // section in place of a missing one.
        ASSERT_TRUE(sections.count("tpm/tpm2-00.permall"));
        // The TPM's seeds are made once: a TPM that started anew would have other ones.
        if (boot == 2) EXPECT_EQ(sections["tpm/tpm2-00.permall"].substr(0, 64), tpmState.substr(0, 64));
        // Kept for the next round. In the first round there is nothing to compare with, hence the
        // condition above.
        tpmState = sections["tpm/tpm2-00.permall"];
    }
}

// A terminate whose guest state cannot be written back (a full disk) still ends the machine:
// nothing of it runs on, its guest state file is as it was, and the failure says why.
TEST_F(QemuGuest, ATerminateThatCannotKeepTheGuestStateStillEndsTheMachine) {
    const std::string id = "Unkept" + tag;
    auto disk = PrepareGuest(id);
    TestSystem system;
    ASSERT_EQ(system.Create(id, GuestDocument(id, disk, false, true)).code, S_OK) << system.Properties().document;
    SerialPort serial(Socket(id, "com0"));
    ASSERT_EQ(system.Start().code, S_OK);
    ASSERT_NE(serial.WaitFor("KIVOTOS GUEST READY"), "");
    // Read while the machine runs. The process is looked for by this number after the machine has
    // ended.
    const int qemu = Engine(id)["Pid"].get<int>();
    // Taken after the guest is up, so an equal file at the end means that the failed write did not
    // touch it at all.
    const auto before = Bytes(PathOf(id + ".vmgs"));
    ASSERT_EQ(system.Pause().code, S_OK);
    // Fails the step that writes the guest state back at the end of a run. The JSON text goes
    // along as the error's document, in the form in which the program reports its errors.
    platform::host::InjectFailure("guest-state:keep", HRESULT_FROM_WIN32(ERROR_DISK_FULL),
                                  R"({"ErrorMessage":"Cannot write the guest state file: No space left on device."})");
    auto result = system.Terminate();
    EXPECT_EQ(result.code, HRESULT_FROM_WIN32(ERROR_DISK_FULL)) << result.document;
    EXPECT_EQ(system.State(), "Stopped");
    // Signal 0 sends nothing and only checks the process, so a result other than 0 means that it
    // is no longer there.
    EXPECT_NE(::kill(qemu, 0), 0) << "QEMU runs on";
    EXPECT_EQ(Bytes(PathOf(id + ".vmgs")), before);
    EXPECT_EQ(system.Pause().code, HCS_E_SYSTEM_ALREADY_STOPPED) << "the machine is not left in between";
    // The handle is given up so that the same id can be used for the next machine.
    system.Close();

    // The next start keeps what the run could not write back, then clears the run's folder.
    auto text = Bytes(PathOf(id + ".vmrs"));
    // The record is JSON after 32 bytes of header. The size is checked first because substr throws
    // when it starts beyond the end.
    ASSERT_GT(text.size(), 32u);
    // With these arguments the parser does not throw: damaged text gives a discarded value, in
    // which contains finds nothing.
    auto record = json::parse(text.substr(32), nullptr, false);
    ASSERT_TRUE(record.contains("Folder")) << "the record of the run whose state was not kept is gone";
    std::string left = record["Folder"];
    // The working folder still holds the firmware variables of the run, and it is their only copy,
    // since the guest state file was not written.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(left) / "vars.fd"));
    TestSystem next;
    // Create alone has to rescue the old run's state. The machine is never started here, and the
    // sections are checked right after it.
    ASSERT_EQ(next.Create(id, GuestDocument(id, disk, false, true)).code, S_OK) << next.Properties().document;
    auto sections = platform::host::ReadGuestStateSections(PathOf(id + ".vmgs"));
    EXPECT_TRUE(sections.count("uefi-vars"));
    EXPECT_TRUE(sections.count("tpm/tpm2-00.permall")) << "the TPM of the run was lost";
    // The folder may go only once its content is in the guest state file, which the two checks
    // before this one establish.
    EXPECT_FALSE(std::filesystem::exists(left));
}

TEST_F(QemuGuest, SecureBootRefusesTheUnsignedGuest) {
    const std::string id = "Secure" + tag;
    auto disk = PrepareGuest(id);
    TestSystem system;
    // The third argument turns Secure Boot on. Create and Start still succeed, as it is the
    // firmware inside the machine that refuses the guest's loader.
    ASSERT_EQ(system.Create(id, GuestDocument(id, disk, true)).code, S_OK) << system.Properties().document;
    SerialPort serial(Socket(id, "com0"));
    ASSERT_EQ(system.Start().code, S_OK);
    // The refusal is read from the serial port, with a longer wait because the firmware first has
    // to come up and try the disk.
    EXPECT_NE(serial.WaitFor("Access Denied", std::chrono::seconds(90)), "");
}

// What cannot be started changes nothing: no machine, no process, the files as they were.
TEST_F(QemuGuest, AMachineThatCannotBeMadeLeavesEverythingAsItWas) {
    const std::string id = "Refused" + tag;
    auto disk = PrepareGuest(id);
    // The file is 32 bytes long: 16 given ones and 16 zeros, with nothing after them. The explicit
    // length of 16 is needed because the literal contains zero bytes, at the first of which a
    // plain string would end.
    auto foreign = PathOf("Foreign.SaveState.vmrs");
    std::ofstream(foreign, std::ios::binary)
        << std::string("KVTSAVE\x1A\x01\0\0\0\x20\0\0\0", 16) << std::string(16, '\0');
    Grant(id, foreign);
    auto damaged = PathOf("Damaged.vhdx");
    std::ofstream(damaged, std::ios::binary) << "vhdxfile" << std::string(8192, '\x11');
    Grant(id, damaged);
    // A case fails either through its document, with `fault` null, or through a failure injected
    // at `fault`, with the document left as it is. In both, `code` is what Create has to return.
    struct Case {
        const char* name;
        // Takes the document by value and returns the changed one, so a case cannot alter the
        // document of the next.
        std::function<json(json)> change;
        const char* fault;
        HRESULT code;
    } cases[] = {
        {"a damaged disk",
         [&](json d) {
             // Attachment 0 is the boot disk, so the damaged image stands in the place of the disk
             // that the machine needs to start.
             d["VirtualMachine"]["Devices"]["Scsi"][ControllerName]["Attachments"]["0"]["Path"] = damaged;
             return d;
         },
         nullptr, HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
        {"a foreign saved state",
         [&](json d) {
             d["VirtualMachine"]["RestoreState"] = {{"SaveStateFilePath", foreign}};
             return d;
         },
         nullptr, HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
        {"the storage daemon failing", [](json d) { return d; }, "qemu-storage-daemon:start",
         static_cast<HRESULT>(0x80370102)},
        {"QEMU failing", [](json d) { return d; }, "qemu:start", static_cast<HRESULT>(0x80370100)},
        {"the monitor refusing", [](json d) { return d; }, "qmp:qmp_capabilities", E_FAIL},
    };
    // Read once for all the cases: as none may change these files, the first case's baseline is
    // also right for the last.
    auto guestState = Bytes(PathOf(id + ".vmgs")), image = Bytes(disk);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fault) platform::host::InjectFailure(c.fault, c.code);
        TestSystem system;
        auto created = system.Create(id, c.change(GuestDocument(id, disk)));
        EXPECT_EQ(created.code, c.code) << created.document;
        EXPECT_FALSE(created.Message().empty());
        // A failed Create must not leave a machine that can still be found under the id, or the
        // next case could not use it.
        EXPECT_FALSE(platform::host::FindComputeSystem(id).has_value());
        EXPECT_EQ(Bytes(PathOf(id + ".vmgs")), guestState);
        EXPECT_EQ(Bytes(disk), image);
        // A failure that a case did not reach would otherwise strike in the next one.
        platform::host::ClearInjectedFailures();
    }
    {
        SCOPED_TRACE("QEMU missing: the error names its package");
        // Copied into a string, because the pointer from getenv refers to the environment that the
        // next line changes.
        std::string path = std::getenv("PATH");
        ::setenv("PATH", PathOf("no-programs").c_str(), 1);
        TestSystem system;
        auto created = system.Create(id, GuestDocument(id, disk));
        ::setenv("PATH", path.c_str(), 1);
        // PATH is restored before the first check, so that a failing one cannot leave later tests
        // without their programs.
        EXPECT_EQ(created.code, static_cast<HRESULT>(0x80370102));
        EXPECT_NE(created.Message().find("qemu-system-x86"), std::string::npos) << created.Message();
    }
    {
        SCOPED_TRACE("a start the monitor refuses leaves the machine created");
        // QEMU's "cont" command is what sets the guest running, so Create passes and Start is the
        // call that meets the failure.
        platform::host::InjectFailure("qmp:cont", static_cast<HRESULT>(0x80370105));
        TestSystem system;
        ASSERT_EQ(system.Create(id, GuestDocument(id, disk)).code, S_OK);
        EXPECT_EQ(system.Start().code, static_cast<HRESULT>(0x80370105));
        // The state has to be the one from before Start, not something between created and
        // running.
        EXPECT_EQ(system.State(), "Created");
    }
}

// ESRCH alone means that the process is gone; another error, such as a lack of permission, comes
// from one that exists. A process that has ended but was not yet waited for still counts as alive.
// `pid` must be positive, since 0 and negative numbers address groups of processes.
bool Alive(int pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// A process's command line, empty when it has ended meanwhile: a process that exits while its
// file is read makes the read fail (ESRCH), which a stream reports by throwing.
std::string CommandLineOf(const std::filesystem::path& process) {
    std::string line;
    // The descriptor is closed on exec, so programs started meanwhile do not inherit it.
    int fd = ::open((process / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return line;
    char chunk[4096];
    // Ends at the end of the file (0) as well as on an error (-1), and what was read until then is
    // kept. The arguments are separated by zero bytes, which stay in the string.
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) line.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
    return line;
}

// Processes whose command line names `text`.
int ProcessesNaming(const std::string& text) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        // Processes are the entries whose names are all digits: "1234" is looked at, "self" and
        // "meminfo" are not.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (CommandLineOf(entry.path()).find(text) != std::string::npos) ++count;
    }
    return count;
}

// The program killed outright takes its QEMU, storage daemon and TPM with it.
TEST_F(QemuGuest, NothingOutlivesAKilledProgram) {
    const std::string id = "Killed" + tag;
    auto disk = PrepareGuest(id);
    auto configuration = WriteGuestConfiguration(PathOf(id + ".kvt"), id, disk, {{"Tpm", true}});
    // The long wait keeps the program running, so that it ends by the kill and not by its
    // scenario.
    std::ofstream(PathOf("wait.scenario")) << "wait-state Running\nwait 30000\n";
    HANDLE program = platform::host::StartChildProcess(std::string(KIVOTOS_BINARY_DIR) + "/apps/kivotos",
                                                       {configuration},
                                                       {{"KIVOTOS_USER_SCENARIO", PathOf("wait.scenario")},
                                                        {"KIVOTOS_HOST_ENGINE", "qemu"}});
    ASSERT_NE(program, nullptr);
    json record;
    // Up to 300 looks, 50 ms apart, about 15 seconds. The record starts as null and a half-written
    // file parses to a discarded value; neither contains "Pid", so both just lead to another look.
    for (int attempt = 0; attempt < 300 && !record.contains("Pid"); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto text = Bytes(PathOf(id + ".vmrs"));
        if (text.size() > 32) record = json::parse(text.substr(32), nullptr, false);
    }
    ASSERT_TRUE(record.contains("Pid")) << "the machine never ran";
    int qemu = record["Pid"].get<int>();
    ASSERT_TRUE(Alive(qemu));
    ::kill(platform::host::ChildProcessId(program), SIGKILL);
    // Waits for the program itself first, because what follows is about processes that might
    // outlive it.
    ASSERT_EQ(WaitForSingleObject(program, 10000), WAIT_OBJECT_0);
    CloseHandle(program);
    // QEMU gets about 2 seconds to follow the program, and the helpers below about 5.
    for (int attempt = 0; attempt < 100 && Alive(qemu); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(Alive(qemu)) << "QEMU outlived the program";
    // Each helper's guardian ends it once the program is gone; on a busy machine that takes a moment.
    const std::string folder = record["Folder"].get<std::string>();
    for (int attempt = 0; attempt < 250 && ProcessesNaming(folder) > 0; ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ProcessesNaming(folder), 0) << "a helper of the machine outlived the program";

    // The next start clears what the killed run left: its working folder, and a temporary that a
    // write of the guest state left beside it.
    const std::string abandoned = PathOf(id + ".vmgs.0123456789abcdef.partial");
    std::ofstream(abandoned) << "left by a killed write";
    // The killed run had no chance to write back, so the file has no sections yet. Those found at
    // the end must have come from the folder.
    EXPECT_TRUE(platform::host::ReadGuestStateSections(PathOf(id + ".vmgs")).empty()) << "the killed run wrote back";
    // The kill may come before the TPM has stored anything. This is noted now, while the folder
    // exists, and decides whether the TPM section can be demanded later.
    const bool hadTpmState = std::filesystem::exists(std::filesystem::path(folder) / "tpm" / "tpm2-00.permall");
    HANDLE next = platform::host::StartChildProcess(std::string(KIVOTOS_BINARY_DIR) + "/apps/kivotos", {configuration},
                                                    {{"KIVOTOS_USER_SCENARIO", PathOf("wait.scenario")},
                                                     {"KIVOTOS_HOST_ENGINE", "qemu"}});
    ASSERT_NE(next, nullptr);
    // Starts as an object because value() throws on a JSON null.
    json again = json::object();
    // The record of the killed run is still in the file at first. A missing "Folder" counts as the
    // old one, so the loop ends only when the record names a different folder, that is, when the
    // new run has written its own.
    for (int attempt = 0; attempt < 300 && again.value("Folder", folder) == folder; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto text = Bytes(PathOf(id + ".vmrs"));
        // Text that is too short gives null and half-written text a discarded value. Neither is an
        // object, so the last good record stays.
        auto parsed = text.size() > 32 ? json::parse(text.substr(32), nullptr, false) : json();
        if (parsed.is_object()) again = parsed;
    }
    EXPECT_FALSE(std::filesystem::exists(folder)) << "the killed run's folder is left";
    EXPECT_FALSE(std::filesystem::exists(abandoned));
    // ... once it has kept the firmware variables and TPM state the killed run had.
    auto kept = platform::host::ReadGuestStateSections(PathOf(id + ".vmgs"));
    EXPECT_TRUE(kept.count("uefi-vars")) << "the killed run's firmware variables were dropped";
    if (hadTpmState) EXPECT_TRUE(kept.count("tpm/tpm2-00.permall")) << "the killed run's TPM state was dropped";
    ::kill(platform::host::ChildProcessId(next), SIGKILL);
    // The second run is killed as well, so its helpers are waited for below before its folder is
    // removed under them.
    ASSERT_EQ(WaitForSingleObject(next, 10000), WAIT_OBJECT_0);
    CloseHandle(next);
    for (int attempt = 0;
         attempt < 250 && again.contains("Folder") && ProcessesNaming(again["Folder"].get<std::string>()) > 0;
         ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // This run's folder waits for a next start, which it never gets.
    if (again.contains("Folder")) std::filesystem::remove_all(again["Folder"].get<std::string>());
}

// QEMU dying under the program: the machine ends as an unexpected exit, the window closes by
// itself, and the configuration stays as the start wrote it.
// The process of `program` (its file name) that runs for the machine whose work folder is `folder`.
int HelperPid(const std::string& program, const std::string& folder) {
    // Both conditions are needed: the file name picks the program, and the folder picks this
    // machine's process among those of other machines.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string line = CommandLineOf(entry.path());
        // The first argument ends at the first zero byte. Only its file name is compared, so
        // "/usr/bin/swtpm" matches "swtpm", while a process that merely mentions swtpm in a later
        // argument does not.
        auto first = line.substr(0, line.find('\0'));
        if (std::filesystem::path(first).filename() == program && line.find(folder) != std::string::npos)
            return std::stoi(name);
    }
    // 0 means that none was found. Callers must check for it before they signal, since kill with 0
    // reaches the caller's whole process group.
    return 0;
}

// Whatever of the machine dies (QEMU or a helper of its), the program says what ended it and
// closes, its status a failure, with the configuration as the start wrote it and the guest
// state whole.
TEST_F(QemuGuest, AnyOfTheMachinesProcessesDyingClosesTheWindowSayingWhatDied) {
    struct Case {
        const char* program;
        const char* named;  // in the error page
    } cases[] = {{"qemu-system-x86_64", "QEMU was killed by signal 9."},
                 {"swtpm", "The TPM emulator (swtpm) was killed by signal 9, so the machine was ended."},
                 {"qemu-storage-daemon",
                  "The disk server (qemu-storage-daemon) was killed by signal 9, so the "
                  "machine was ended."}};
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.program);
        const std::string id = "Died" + std::string(testCase.program).substr(0, 5) + tag;
        auto disk = PrepareGuest(id);
        auto configuration = WriteGuestConfiguration(PathOf(id + ".kvt"), id, disk, {{"Tpm", true}});
        // The check of the page runs inside the program: the scenario expects the error code
        // followed by the case's text in one line, then closes the page and waits for the
        // machine's window to go.
        std::ofstream(PathOf(id + ".scenario"))
            << "wait-state Running\nexpect-line Opal.Xaml.ContentWindow ContentTextBlock \"[0x80370106] - "
            << testCase.named << "\"\nclick Opal.Xaml.ContentWindow CloseButton\nwait-closed \"" << id
            << " - Kivotos\"\n";
        // The text as the test wrote it. The loop below compares with it to see when the program
        // has written its own.
        const std::string asWritten = Bytes(configuration);
        HANDLE program = platform::host::StartChildProcess(std::string(KIVOTOS_BINARY_DIR) + "/apps/kivotos",
                                                           {configuration},
                                                           {{"KIVOTOS_USER_SCENARIO", PathOf(id + ".scenario")},
                                                            {"KIVOTOS_HOST_ENGINE", "qemu"}});
        ASSERT_NE(program, nullptr);
        json record;
        for (int attempt = 0; attempt < 300 && !record.contains("Pid"); ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            auto text = Bytes(PathOf(id + ".vmrs"));
            if (text.size() > 32) record = json::parse(text.substr(32), nullptr, false);
        }
        ASSERT_TRUE(record.contains("Pid")) << "the machine never ran";
        // The start writes the configuration back in its own layout (indented, unlike the
        // test's): what is kept afterwards is that text.
        std::string written = Bytes(configuration);
        // The process is killed only after this change, about 30 seconds at most. Killed earlier,
        // the run could still write the file and the comparison at the end would have no fixed
        // text.
        for (int attempt = 0; attempt < 1500 && written == asWritten; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            written = Bytes(configuration);
        }
        ASSERT_NE(written, asWritten) << "the start never wrote the configuration back";
        int pid = HelperPid(testCase.program, record["Folder"].get<std::string>());
        ASSERT_GT(pid, 0) << "no " << testCase.program << " runs for the machine";
        ::kill(pid, SIGKILL);
        ASSERT_EQ(WaitForSingleObject(program, 30000), WAIT_OBJECT_0) << "the window stayed open";
        // Starts at 0, the value that would fail the check below, so a call that sets nothing
        // cannot pass for the expected 1.
        DWORD code = 0;
        GetExitCodeProcess(program, &code);
        CloseHandle(program);
        EXPECT_EQ(code, 1u) << "a machine that died is not a success (and the page said what died)";
        EXPECT_EQ(Bytes(configuration), written);
        EXPECT_NO_THROW(platform::host::ReadGuestStateSections(PathOf(id + ".vmgs")));
    }
}

// The program's session switch on a real guest: to the enhanced session and back, the machine
// runs on and the guest keeps counting; the guest's own power-off ends the run.
TEST_F(QemuGuest, TheProgramSwitchesToTheEnhancedSessionAndBackWithTheGuestRunning) {
    const std::string id = "Switch" + tag;
    auto disk = PrepareGuest(id);
    const std::string comPipe = "\\\\.\\pipe\\" + id + ".ComPort1";
    auto configuration = WriteGuestConfiguration(PathOf(id + ".kvt"), id, disk,
                                                 {{"ComPorts", {{"UefiConsole", "ComPort1"}, {"ComPort1", comPipe}}}});
    // The title contains spaces, so the scenario needs it in quotes.
    const std::string window = "\"" + id + " - Kivotos\"";
    // Each switch once the session before it is open; the last wait keeps the run until the
    // guest's power-off ends it.
    std::ofstream(PathOf("switch.scenario")) << "wait-state Running\nwait-session basic\n"
                                             << "click " << window << " EnhancedSessionButton\nwait-session enhanced\n"
                                             << "click " << window << " EnhancedSessionButton\nwait 300000\n";
    // The program's trace is collected in this file. The test learns from it which sessions were
    // opened and how the run ended.
    const std::string errors = PathOf("switch.errors");
    HANDLE program = platform::host::StartChildProcess(std::string(KIVOTOS_BINARY_DIR) + "/apps/kivotos",
                                                       {configuration},
                                                       {{"KIVOTOS_USER_SCENARIO", PathOf("switch.scenario")},
                                                        {"KIVOTOS_HOST_ENGINE", "qemu"},
                                                        {"KIVOTOS_HOST_TRACE", "1"},
                                                        {"KIVOTOS_PRESENTER", "headless"}},
                                                       errors);
    ASSERT_NE(program, nullptr);
    // Begins with the space after the session's kind, which lets the search below step back to
    // that word.
    const std::string opened = " session of '" + id + "' opened";
    // Gives one letter for each session opened so far, in order. In "basic session of 'X' opened"
    // the match starts at the space after "basic"; the search back from there finds the space
    // before the word, and the character after that is 'b'. The file is read anew on each call, as
    // the program is still writing it.
    auto sessions = [&] {
        std::string text = Bytes(errors), seen;
        for (auto at = text.find(opened); at != std::string::npos; at = text.find(opened, at + 1))
            seen += text[text.rfind(' ', at - 1) + 1];  // 'b'asic or 'e'nhanced
        return seen;
    };
    // Three sessions are expected, and the wait for them lasts about a minute at most.
    for (int attempt = 0; attempt < 1200 && sessions().size() < 3; ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Basic, enhanced and basic again. Another order, or a session opened twice, gives a different
    // string.
    EXPECT_EQ(sessions(), "beb") << Bytes(errors);

    // Back in the basic session, the guest counts on (once it is up: a first boot under TCG
    // takes a while).
    ::signal(SIGPIPE, SIG_IGN);  // a port closed under the test fails the write, not the test
    SerialPort serial(platform::host::PipeSocketPath(comPipe).string());
    ASSERT_TRUE(serial.Connected());
    long before = -1;
    // A guest that is not up yet answers with a negative count, so it is asked up to five times.
    for (int attempt = 0; attempt < 5 && before < 0; ++attempt) before = serial.Count();
    ASSERT_GE(before, 0) << Bytes(errors);
    long after = before;
    // Ends at the first higher count, so the 30 seconds are spent only when the guest has stopped.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         after <= before && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        after = serial.Count();
    }
    EXPECT_GT(after, before) << "the guest stopped counting";

    // The guest ends the run from inside. The scenario is still in its last wait then, so the
    // program's end comes from the machine and not from the script.
    serial.Send("poweroff");
    ASSERT_EQ(WaitForSingleObject(program, 60000), WAIT_OBJECT_0) << Bytes(errors);
    // Starts as a failure, so the check for 0 passes only if the call really delivered the
    // program's status.
    DWORD code = 1;
    GetExitCodeProcess(program, &code);
    CloseHandle(program);
    auto text = Bytes(errors);
    EXPECT_EQ(code, 0u) << text;
    EXPECT_NE(text.find("Running -> Stopped (GracefulExit)"), std::string::npos) << text;
    EXPECT_EQ(text.find("could not be"), std::string::npos) << text;
    // Looked at again after the end: the power-off must not have opened another session.
    EXPECT_EQ(sessions(), "beb");
}

}  // namespace
}  // namespace qemutest
