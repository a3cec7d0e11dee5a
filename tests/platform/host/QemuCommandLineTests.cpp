// The QEMU engine's command line as a golden table: each case in golden/qemu-command-line is a
// compute system document fragment (and, where a case needs one, the host's facts and a saved
// layout); its .args file beside it holds the arguments expected, one a line.
// KIVOTOS_REGENERATE_GOLDEN=1 rewrites the .args files from what the engine builds now.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/compute/ComputeSystemDocumentCheck.h"
#include "host/compute/MachineModel.h"
#include "host/compute/qemu/QemuCommandLine.h"
#include "host/compute/qemu/QemuLayout.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using namespace platform::host;

const fs::path& CasesFolder() {
    static const fs::path folder = fs::path(KIVOTOS_SOURCE_DIR) / "tests/platform/host/golden/qemu-command-line";
    return folder;
}

std::vector<std::string> CaseNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(CasesFolder()))
        if (entry.path().extension() == ".json") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A whole document the service accepts: the case's fragment over the smallest machine.
json DocumentOf(const json& fragment) {
    json document = {{"SchemaVersion", {{"Major", 2}, {"Minor", 1}}},
                     {"Owner", "kivotos"},
                     {"VirtualMachine",
                      {{"ComputeTopology", {{"Memory", {{"SizeInMB", 1024}}}, {"Processor", {{"Count", 2}}}}}}}};
    document["VirtualMachine"].merge_patch(fragment);
    return CheckComputeSystemDocument(document.dump()).Document;
}

std::vector<std::string> ArgumentsOf(const json& testCase) {
    auto model = ReadMachineModel(DocumentOf(testCase.at("VirtualMachine")));
    const auto& host = testCase.value("Host", json::object());
    QemuHostFacts facts{host.value("Accelerator", "tcg"),
                        model.SecureBoot ? "/usr/share/OVMF/OVMF_CODE_4M.ms.fd" : "/usr/share/OVMF/OVMF_CODE_4M.fd",
                        "/run/user/1000/kivotos-machines/6f1c9b1e-0000-4000-8000-000000000001",
                        {},
                        host.value("DiskFormats", std::map<std::string, std::string>()),
                        testCase.contains("Layout")};
    if (!facts.DiskFormats.empty()) facts.NbdSocket = facts.Folder / "nbd.sock";
    // A restore brings the layout it was saved with; a new machine starts from today's.
    QemuLayout layout = testCase.contains("Layout") ? QemuLayout::FromJson(testCase["Layout"]) : QemuLayout();
    layout.PlaceAdapters(model.ConnectedAdapters());
    return QemuCommandLine(model, layout, testCase.value("BootMemoryMB", model.MemoryMB), facts);
}

class QemuCommandLineGolden : public testing::TestWithParam<std::string> {};

TEST_P(QemuCommandLineGolden, BuildsTheExpectedArguments) {
    auto input = CasesFolder() / (GetParam() + ".json");
    auto expectedFile = CasesFolder() / (GetParam() + ".args");
    auto arguments = ArgumentsOf(json::parse(ReadText(input)));
    std::string actual;
    for (const auto& argument : arguments) {
        ASSERT_EQ(argument.find('\n'), std::string::npos) << "an argument of one line: " << argument;
        actual += argument + "\n";
    }
    const char* regenerate = std::getenv("KIVOTOS_REGENERATE_GOLDEN");
    if (regenerate && std::string(regenerate) == "1") {
        std::ofstream(expectedFile, std::ios::binary | std::ios::trunc) << actual;
        GTEST_SKIP() << "rewrote " << expectedFile;
    }
    ASSERT_TRUE(fs::exists(expectedFile)) << expectedFile << " is missing; KIVOTOS_REGENERATE_GOLDEN=1 writes it";
    EXPECT_EQ(ReadText(expectedFile), actual)
        << "the command line of " << input << " changed; if it should, run with KIVOTOS_REGENERATE_GOLDEN=1 and "
        << "read the diff of " << expectedFile;
}

INSTANTIATE_TEST_SUITE_P(Cases, QemuCommandLineGolden, testing::ValuesIn(CaseNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// What the table cannot show: the model is read the same whatever the letter case of an
// adapter's name, and an adapter a saved layout placed keeps its slot.
TEST(QemuCommandLine, AdaptersKeepTheirSlotsAndFoldTheirNames) {
    json fragment = {
        {"Devices",
         {{"NetworkAdapters",
           {{"6F1C9B1E-1111-4000-8000-00000000000A",
             {{"EndpointId", "6F1C9B1E-1111-4000-8000-00000000000A"}, {"MacAddress", "00-15-5D-AA-BB-CC"}}}}}}}};
    auto model = ReadMachineModel(DocumentOf(fragment));
    ASSERT_EQ(model.Adapters.size(), 1u);
    EXPECT_EQ(model.Adapters[0].Endpoint, "6f1c9b1e-1111-4000-8000-00000000000a");
    QemuLayout layout;
    layout.Leaving[0] = "00:15:5d:00:00:01";
    layout.Nics[3] = "6f1c9b1e-1111-4000-8000-00000000000a";
    layout.Nics[4] = "an adapter no longer there";
    layout.PlaceAdapters(model.ConnectedAdapters());
    EXPECT_EQ(layout.Nics, (std::map<int, std::string>{{3, "6f1c9b1e-1111-4000-8000-00000000000a"}}));
    EXPECT_EQ(layout.FreeNicSlot(), 1) << "a leaving adapter's slot stays taken";
}

}  // namespace
