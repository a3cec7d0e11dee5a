// A configuration naming files outside its folder, through the whole program: nothing is made
// before the user answers; a refusal ends the start with nothing made, an allowed file is not
// asked about again, and a changed configuration is asked about the files it adds.
#include "integration/ProgramTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

namespace {

using namespace integration;

const std::string Question = Localized(L"OutsideFilesPage/GridTitleTextBlock/Text");
const std::string Started = "wait-window \"Test - Kivotos\"\n";
const std::string ShutDown = Started + "shutdown-guest\nwait-closed \"Test - Kivotos\"\n";
constexpr DWORD Refused = 0xFFFFFFFF;

std::string MachineWith(const std::string& members) {
    return R"({"Kivotos": {"Type": "VirtualMachine", "Version": 1, "GuestType": "Linux", "Name": "Test",
      "ProcessorCount": 2, "MemorySize": 1024)" +
           (members.empty() ? std::string() : ", " + members) + "}}";
}

std::string Disk(const std::string& path, const char* type = "VirtualDisk") {
    return std::string(R"({"Type": ")") + type + R"(", "Path": ")" + path + R"("})";
}

// An ISO image by its volume descriptor; as a disk, a raw one by its all-zero start.
void MakeDisk(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::string image(18 * 2048, '\0');
    image.replace(16 * 2048, 6,
                  "\x01"
                  "CD001");
    std::ofstream(path, std::ios::binary) << image;
}

// The trace line of the question, naming what it asks about.
std::string Asked(const std::filesystem::path& configuration, const std::vector<std::filesystem::path>& files) {
    std::string line = "the configuration '" + configuration.string() + "' asks for files outside its folder: ";
    for (std::size_t i = 0; i < files.size(); ++i) line += (i ? ", " : "") + files[i].string();
    return line + "\n";
}

class OutsideFilesTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        outside = folder.parent_path() / "elsewhere";
        MakeDisk(outside / "disk.img");
        MakeDisk(outside / "second.img");
    }

    // The question's list shows `path` on a line of its own.
    static std::string ExpectListed(const std::filesystem::path& path) {
        return "expect-line \"" + Question + "\" FilesTextBlock \"" + path.string() + "\"\n";
    }

    bool NothingMade() const {
        return !std::filesystem::exists(folder / "Test.vmgs") && !std::filesystem::exists(folder / "Test.vmrs");
    }

    std::filesystem::path outside;
};

TEST_F(OutsideFilesTest, HostileEntriesAreAskedAboutAndARefusalMakesNothing) {
    std::filesystem::create_directory_symlink(outside, folder / "linked");
    std::filesystem::create_symlink(outside / "disk.img", folder / "inside-link.img");
    MakeDisk(folder / "theirs.img");
    const bool root = geteuid() == 0;
    if (root) EXPECT_EQ(::chown((folder / "theirs.img").c_str(), 65534, 65534), 0);
    const auto temporary = std::filesystem::temp_directory_path() / ("kivotos-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(temporary);
    std::filesystem::create_symlink(temporary / "made-through-a-link.vmgs", folder / "dangling.vmgs");

    struct Case {
        const char* name;
        std::string members;
        std::filesystem::path listed;
        std::filesystem::path notCreated;  // a state file the refusal must not make
    } cases[] = {
        {"an absolute system file", "\"ScsiDevices\": [" + Disk("/etc/passwd") + "]", "/etc/passwd", {}},
        {"a path up and out", "\"ScsiDevices\": [" + Disk("../elsewhere/disk.img") + "]", outside / "disk.img", {}},
        {"an image through a linked folder",
         "\"ScsiDevices\": [" + Disk("linked/disk.img", "VirtualImage") + "]",
         outside / "disk.img",
         {}},
        {"a link inside pointing out", "\"ScsiDevices\": [" + Disk("inside-link.img") + "]", outside / "disk.img", {}},
        {"a guest state file in the temporary folder",
         "\"GuestStateFile\": \"" + (temporary / "x.vmgs").string() + "\"", temporary / "x.vmgs", temporary / "x.vmgs"},
        // A link to nothing yet: the file would be made wherever it points.
        {"a guest state file through a dangling link", "\"GuestStateFile\": \"dangling.vmgs\"",
         folder / "dangling.vmgs", temporary / "made-through-a-link.vmgs"},
        {"a runtime state file up and out", "\"RuntimeStateFile\": \"../outside.vmrs\"",
         folder.parent_path() / "outside.vmrs", folder.parent_path() / "outside.vmrs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteConfiguration(MachineWith(c.members));
        auto run = Run({configurationPath.string()}, ExpectListed(c.listed) + "outside-files refuse\n");
        EXPECT_EQ(run.exitCode, Refused) << run.errors;
        EXPECT_TRUE(NothingMade());
        EXPECT_EQ(Count(run.errors, "created, runtime id"), 0) << run.errors;
        if (!c.notCreated.empty()) EXPECT_FALSE(std::filesystem::exists(c.notCreated));
        // The file is as the user wrote it: nothing was written back.
        EXPECT_FALSE(ReadConfiguration().contains("NetworkAdapters"));
        EXPECT_FALSE(ReadConfiguration().contains("RuntimeStateFile") && c.notCreated.empty());
    }
    if (root) {
        SCOPED_TRACE("a disk inside the folder that is another user's");
        WriteConfiguration(MachineWith("\"ScsiDevices\": [" + Disk("theirs.img") + "]"));
        auto run = Run({configurationPath.string()}, ExpectListed(folder / "theirs.img") + "outside-files refuse\n");
        EXPECT_EQ(run.exitCode, Refused) << run.errors;
        EXPECT_TRUE(NothingMade());
    }
    std::filesystem::remove_all(temporary);
}

TEST_F(OutsideFilesTest, AnAllowedFileIsAskedAboutOnceAndAChangedFileForWhatItAdds) {
    WriteConfiguration(MachineWith("\"ScsiDevices\": [" + Disk("../elsewhere/disk.img") + "]"));
    auto first = Run({configurationPath.string()},
                     ExpectListed(outside / "disk.img") + "outside-files allow\n" + ShutDown);
    ASSERT_EQ(first.exitCode, 0u) << first.errors;
    EXPECT_EQ(Count(first.errors, Asked(configurationPath, {outside / "disk.img"})), 1) << first.errors;
    EXPECT_TRUE(std::filesystem::exists(folder / "Test.vmgs"));

    // The record is the user's alone.
    struct stat record {};
    ASSERT_EQ(::stat((folder.parent_path() / "data" / "Orrery-Lab" / "Kivotos" / "answered-configurations").c_str(),
                     &record),
              0);
    EXPECT_EQ(record.st_mode & 0777, 0600u);

    // The write-back changed the file; the program's own write keeps the answer.
    auto second = Run({configurationPath.string()}, ShutDown);
    EXPECT_EQ(second.exitCode, 0u) << second.errors;

    // The user adds a second outside disk: only that one is asked about.
    auto config = ReadConfiguration();
    config["ScsiDevices"].push_back({{"Type", "VirtualDisk"}, {"Path", (outside / "second.img").string()}});
    WriteConfiguration(nlohmann::json{{"Kivotos", config}}.dump(2));
    auto third = Run({configurationPath.string()},
                     ExpectListed(outside / "second.img") + "expect-line \"" + Question + "\" FilesTextBlock \"" +
                         Localized(L"OutsideFilesPage/WritableText") + "\"\noutside-files allow\n" + ShutDown);
    EXPECT_EQ(third.exitCode, 0u) << third.errors;
    EXPECT_EQ(Count(third.errors, Asked(configurationPath, {outside / "second.img"})), 1) << third.errors;

    auto fourth = Run({configurationPath.string()}, ShutDown);
    EXPECT_EQ(fourth.exitCode, 0u) << fourth.errors;
}

TEST_F(OutsideFilesTest, AnImageAllowedForReadingIsAskedAgainWhenItBecomesAWritableDisk) {
    WriteConfiguration(MachineWith("\"ScsiDevices\": [" + Disk("../elsewhere/disk.img", "VirtualImage") + "]"));
    auto reading = Run({configurationPath.string()}, "outside-files allow\n" + ShutDown);
    ASSERT_EQ(reading.exitCode, 0u) << reading.errors;

    auto config = ReadConfiguration();
    config["ScsiDevices"][0]["Type"] = "VirtualDisk";
    WriteConfiguration(nlohmann::json{{"Kivotos", config}}.dump(2));
    auto writing = Run({configurationPath.string()}, ExpectListed(outside / "disk.img") + "outside-files refuse\n");
    EXPECT_EQ(writing.exitCode, Refused) << writing.errors;
}

// Another configuration naming a machine's guest state file (its TPM and firmware secrets) is
// asked about it, also in the same folder; a file that records no configuration (one made before
// the record was kept) belongs to the first that starts with it.
TEST_F(OutsideFilesTest, AGuestStateFileOfAnotherConfigurationIsAskedAbout) {
    const auto victim = folder / "Victim.kvt";
    WriteConfiguration(R"({"Kivotos": {"Type": "VirtualMachine", "Version": 1, "GuestType": "Linux",
      "Name": "Victim", "ProcessorCount": 2, "MemorySize": 1024}})",
                       victim);
    auto first = Run({victim.string()},
                     "wait-window \"Victim - Kivotos\"\nshutdown-guest\nwait-closed \"Victim - Kivotos\"\n");
    ASSERT_EQ(first.exitCode, 0u) << first.errors;
    ASSERT_TRUE(std::filesystem::exists(folder / "Victim.vmgs"));

    WriteConfiguration(MachineWith("\"GuestStateFile\": \"Victim.vmgs\""));
    const std::string belongs = "expect-line \"" + Question + "\" FilesTextBlock \"" +
                                FormatNarrow(Localized(L"OutsideFilesPage/OtherConfigurationText").c_str(),
                                             victim.string().c_str()) +
                                "\"\n";
    auto refused = Run({configurationPath.string()},
                       ExpectListed(folder / "Victim.vmgs") + belongs + "outside-files refuse\n");
    EXPECT_EQ(refused.exitCode, Refused) << refused.errors;
    EXPECT_FALSE(std::filesystem::exists(folder / "Test.vmrs"));

    auto allowed = Run({configurationPath.string()}, belongs + "outside-files allow\n" + ShutDown);
    EXPECT_EQ(allowed.exitCode, 0u) << allowed.errors;
    auto again = Run({configurationPath.string()}, ShutDown);
    EXPECT_EQ(again.exitCode, 0u) << again.errors;

    // Without the record, the file belongs to whoever starts with it first: here the second
    // configuration, so that the first one is now asked.
    std::filesystem::remove(folder.parent_path() / "data" / "Orrery-Lab" / "Kivotos" / "answered-configurations");
    auto adopted = Run({configurationPath.string()}, ShutDown);
    EXPECT_EQ(adopted.exitCode, 0u) << adopted.errors;
    auto original = Run({victim.string()},
                        belongs.substr(0, belongs.find("FilesTextBlock")) + "FilesTextBlock \"" +
                            FormatNarrow(Localized(L"OutsideFilesPage/OtherConfigurationText").c_str(),
                                         configurationPath.string().c_str()) +
                            "\"\noutside-files refuse\n");
    EXPECT_EQ(original.exitCode, Refused) << original.errors;
}

// The quick start's new configuration names the image and disk the user picked, wherever they
// are: its own start asks nothing about them.
TEST_F(OutsideFilesTest, TheQuickStartsNewConfigurationStartsWithoutAsking) {
    const std::string title = Localized(L"QuickStartPage/GridTitleTextBlock/Text");
    const auto created = folder / "Test.kvt";
    auto made = Run({}, "choose-file \"" + (outside / "disk.img").string() + "\"\nchoose-file \"" +
                            (outside / "second.img").string() + "\"\nchoose-file \"" + created.string() +
                            "\"\nclick \"" + title + "\" CreateConfigurationButton\n" +
                            "click Opal.Xaml.ContentWindow CloseButton\nclose \"" + title + "\"\n");
    ASSERT_EQ(made.exitCode, 0u) << made.errors;
    ASSERT_TRUE(std::filesystem::exists(created));
    ASSERT_EQ(ReadConfiguration()["ScsiDevices"].size(), 2u);

    auto started = Run({created.string()}, ShutDown);
    EXPECT_EQ(started.exitCode, 0u) << started.errors;
    EXPECT_EQ(Count(started.errors, "asks for files outside its folder"), 0) << started.errors;
}

// A reload of an edit that adds a disk outside the folder asks first; refused, nothing of the
// edit is applied and the file keeps it for the user.
TEST_F(OutsideFilesTest, AReloadThatAddsAnOutsideDiskAsksFirst) {
    WriteConfiguration(MachineWith(""));
    const std::string report = "\"" + Localized(L"ReloadReport/InstructionText") + "\"";
    const std::string scenario = Started + "wait 3000\nclick \"Test - Kivotos\" ReloadSettingsButton\nclick \"" +
                                 Localized(L"ReloadConfirmationPage/GridTitleTextBlock/Text") + "\" ReloadButton\n" +
                                 ExpectListed(outside / "disk.img") + "outside-files refuse\nexpect-line " + report +
                                 " ContentTextBlock \"" + Localized(L"ReloadReport/FailedHeading") + "\"\nclick " +
                                 report + " CloseButton\nwait-closed " + report + "\n" + ShutDown;
    HANDLE program = Start({configurationPath.string()}, scenario);
    ASSERT_NE(program, nullptr);
    auto errors = [&] {
        std::ifstream file(folder / "errors.txt", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    for (int attempt = 0; attempt < 500 && errors().find("user: wait 3000") == std::string::npos; ++attempt) Sleep(10);
    auto configuration = ReadConfiguration();
    configuration["ScsiDevices"] = {{{"Type", "VirtualDisk"}, {"Path", "../elsewhere/disk.img"}}};
    WriteConfiguration(nlohmann::json{{"Kivotos", configuration}}.dump(2));

    ASSERT_EQ(WaitForSingleObject(program, 60000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(program, &code);
    CloseHandle(program);
    EXPECT_EQ(code, 0u) << errors();
    // The host never heard of the disk.
    std::istringstream lines(errors());
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("[host]", 0) == 0) EXPECT_EQ(line.find("disk.img"), std::string::npos) << line;
    EXPECT_EQ(ReadConfiguration()["ScsiDevices"].size(), 1u) << "the user's edit is lost";
}

}  // namespace
