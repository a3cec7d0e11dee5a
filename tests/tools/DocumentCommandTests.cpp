/*
 * Runs the built tool's document command on configuration files written for each test, and checks
 * the JSON it prints or the single error line it leaves. The fixture gives each test its own
 * folder, with the configurations in a subfolder and the captured streams above it. The tool is
 * started from the upper folder, so the tests can tell paths resolved against the configuration
 * from paths resolved against the working directory.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Binary mode keeps the bytes as they are, which the comparison with the original file needs. A
// file that cannot be opened reads as empty text.
std::string ReadAll(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class DocumentCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep parallel runs and neighbouring tests apart.
        // Removing the folder first clears what an aborted run with the same id may have left.
        folder_ = fs::temp_directory_path() / ("kivotos-document-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "machines");
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path Write(const std::string& name, const std::string& text) {
        fs::path path = folder_ / "machines" / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Runs the tool from the test's folder, so that the file is named by a relative path.
    ToolRun Document(const std::string& file) {
        const fs::path out = folder_ / "out.txt", err = folder_ / "err.txt";
        std::string command = "cd '" + folder_.string() +
                              "' && '" KIVOTOS_BINARY_DIR "/tools/kivotos-config' document '" + file + "' >'" +
                              out.string() + "' 2>'" + err.string() + "'";
        // The call returns when the shell has ended, so both redirected files are complete before
        // they are read.
        int status = std::system(command.c_str());
        ToolRun run;
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = ReadAll(out);
        run.err = ReadAll(err);
        return run;
    }

    fs::path folder_;
};

// The tool refuses a configuration without these three bytes, so a test that wants to get past
// that check must put them first.
constexpr const char* Bom = "\xEF\xBB\xBF";

}  // namespace

TEST_F(DocumentCommand, PrintsTheDocumentStartUpWouldSend) {
    const std::string text = std::string(Bom) + R"({"Kivotos": {
        "Type": "VirtualMachine", "GuestType": "Windows", "Name": "Hina", "ProcessorCount": 4, "MemorySize": 4096,
        "NetworkAdapters": [{"Connected": true, "EndpointId": "5f0c2b1e-9a4d-4c3b-8e2f-1a2b3c4d5e6f",
                             "MacAddress": "00-15-5D-01-02-03"}, {"Connected": true}],
        "ScsiDevices": [{"Type": "VirtualDisk", "Path": "disks/Hina.vhdx"}, {"Type": "VirtualImage"}],
        "SaveStateFile": "/saved/Hina.SaveState.vmrs"}})";
    fs::path file = Write("hina.kvt", text);

    ToolRun run = Document("machines/hina.kvt");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    ASSERT_FALSE(run.out.empty());
    // The output ends with the closing brace, without a line break after it.
    EXPECT_EQ(run.out.back(), '}');
    auto document = nlohmann::json::parse(run.out);
    EXPECT_EQ(document["Owner"], "Hina");

    const std::string machines = (folder_ / "machines").string();
    // Indexing a non-const JSON value adds missing keys as null, so an absent entry below shows up
    // as a failed comparison and not as an exception.
    auto& machine = document["VirtualMachine"];
    // The file was named by a relative path, yet the document must hold full paths. The file name
    // comes from the machine's name "Hina", not from "hina.kvt".
    EXPECT_EQ(machine["GuestState"]["GuestStateFilePath"], machines + "/Hina.vmgs");
    EXPECT_EQ(machine["GuestState"]["RuntimeStateFilePath"], machines + "/Hina.vmrs");
    // An absolute path passes through unchanged, unlike the relative disk path below, which is
    // joined to the configuration's folder.
    EXPECT_EQ(machine["RestoreState"]["SaveStateFilePath"], "/saved/Hina.SaveState.vmrs");
    auto& attachments = machine["Devices"]["Scsi"]["Kivotos Scsi Controller"]["Attachments"];
    EXPECT_EQ(attachments["0"]["Path"], machines + "/disks/Hina.vhdx");
    // Attachments are keyed by their position in the list. A device without a path keeps the empty
    // text and is not turned into the folder's own path.
    EXPECT_EQ(attachments["1"], (nlohmann::json{{"Path", ""}, {"Type", "Iso"}}));
    // Adapters keep the ids they have: the one without an id is keyed by the empty text.
    EXPECT_EQ(machine["Devices"]["NetworkAdapters"],
              (nlohmann::json{{"5f0c2b1e-9a4d-4c3b-8e2f-1a2b3c4d5e6f",
                               {{"EndpointId", "5f0c2b1e-9a4d-4c3b-8e2f-1a2b3c4d5e6f"},
                                {"MacAddress", "00-15-5D-01-02-03"}}},
                              {"", {{"EndpointId", ""}, {"MacAddress", ""}}}}));
    EXPECT_EQ(machine["Devices"]["VideoMonitor"]["ConnectionOptions"]["AccessSids"].size(), 1u);

    // Nothing is created or rewritten.
    EXPECT_FALSE(fs::exists(folder_ / "machines" / "Hina.vmgs"));
    EXPECT_FALSE(fs::exists(folder_ / "machines" / "Hina.vmrs"));
    // The comparison covers the byte order mark and the line breaks, so even a rewrite with equal
    // content would be noticed.
    EXPECT_EQ(ReadAll(file), text);
}

TEST_F(DocumentCommand, FailuresPrintOneErrorLine) {
    Write("old.kvt", std::string(Bom) +
                         R"({"Kivotos": {"Type": "VirtualMachine", "Version": 2, "GuestType": "Linux", "Name": "x",
                             "ProcessorCount": 1, "MemorySize": 512}})");
    Write("nobom.kvt", R"({"Kivotos": {}})");
    struct Case {
        const char* file;
        const char* line;
    } cases[] = {
        {"machines/missing.kvt", "[0x80070002] - "},
        {"machines/nobom.kvt", "[0x80070057] - UTF-8 with BOM is required.\n"},
        {"machines/old.kvt", "[0x80004005] - Invalid Version\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ToolRun run = Document(c.file);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        // Searching from position 0 only makes this a prefix test. The missing file's row gives
        // just the code, which leaves its message open.
        EXPECT_EQ(run.err.rfind(c.line, 0), 0u) << run.err;
        // The first line break must be the last character, so the text is exactly one line.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
}
