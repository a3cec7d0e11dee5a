// The libvirt engine's domain XML as a golden table: each case in golden/libvirt-domain is a
// compute system document fragment (and, where a case needs one, the host's facts); its .xml file
// beside it holds the domain expected. KIVOTOS_REGENERATE_GOLDEN=1 rewrites the .xml files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "host/compute/ComputeSystemDocumentCheck.h"
#include "host/compute/MachineModel.h"
#include "host/compute/libvirt/LibvirtDomainXml.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using namespace platform::host;

// Turns each JSON case into domain XML and compares it byte for byte with the stored file of the
// same stem. A case's fragment is merged over a minimal document, checked, read into a machine
// model and rendered with fixed host facts, so only the case and the code under test can alter the
// result. The closing test parses a rendered domain instead, to compare texts after unescaping.
// Case names are gathered from the folder at registration, so a new JSON file becomes a test
// without a code change.
const fs::path& CasesFolder() {
    static const fs::path folder = fs::path(KIVOTOS_SOURCE_DIR) / "tests/platform/host/golden/libvirt-domain";
    return folder;
}

std::vector<std::string> CaseNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(CasesFolder()))
        if (entry.path().extension() == ".json") names.push_back(entry.path().stem().string());
    // Directory iteration has no specified order; sorting keeps the order of the tests the same on
    // every machine.
    std::sort(names.begin(), names.end());
    return names;
}

// Binary mode leaves line endings as stored, so they count in the comparison. A file that cannot
// be opened yields an empty string, not an error.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

json DocumentOf(const json& fragment) {
    json document = {{"SchemaVersion", {{"Major", 2}, {"Minor", 1}}},
                     {"Owner", "kivotos"},
                     {"VirtualMachine",
                      {{"ComputeTopology", {{"Memory", {{"SizeInMB", 1024}}}, {"Processor", {{"Count", 2}}}}}}}};
    // A merge patch joins objects key by key, replaces arrays whole and deletes a key set to null,
    // so a fragment giving only Memory.SizeInMB keeps the default processor count of 2.
    document["VirtualMachine"].merge_patch(fragment);
    return CheckComputeSystemDocument(document.dump()).Document;
}

std::string DomainOf(const json& testCase) {
    auto model = ReadMachineModel(DocumentOf(testCase.at("VirtualMachine")));
    const auto& host = testCase.value("Host", json::object());
    LibvirtHostFacts facts;
    // Without an Accelerator the case counts as tcg and gets the domain type qemu; only kvm gives
    // kvm.
    facts.DomainType = host.value("Accelerator", "tcg") == "kvm" ? "kvm" : "qemu";
    facts.Name = "kivotos-6f1c9b1e-0000-4000-8000-000000000001";
    facts.Uuid = "0b7d3c2a-5e41-4f6a-9d1e-2c3b4a5d6e7f";
    facts.Emulator = "/usr/bin/qemu-system-x86_64";
    // The firmware follows the model rather than the case's host facts, so a fragment that turns
    // on secure boot gets the .ms.fd image.
    facts.FirmwareCode = model.SecureBoot ? "/usr/share/OVMF/OVMF_CODE_4M.ms.fd" : "/usr/share/OVMF/OVMF_CODE_4M.fd";
    facts.Folder = "/run/user/1000/kivotos-machines/6f1c9b1e-0000-4000-8000-000000000001";
    facts.DiskFormats = host.value("DiskFormats", std::map<std::string, std::string>());
    // The socket is set only for cases that list disk formats; the others leave it at its default.
    if (!facts.DiskFormats.empty()) facts.NbdSocket = facts.Folder / "nbd.sock";
    return LibvirtDomainXml(model, facts);
}

class LibvirtDomainXmlGolden : public testing::TestWithParam<std::string> {};

TEST_P(LibvirtDomainXmlGolden, BuildsTheExpectedDomain) {
    auto input = CasesFolder() / (GetParam() + ".json");
    auto expectedFile = CasesFolder() / (GetParam() + ".xml");
    auto actual = DomainOf(json::parse(ReadText(input)));
    const char* regenerate = std::getenv("KIVOTOS_REGENERATE_GOLDEN");
    // Skipping ends the test here, so a rewriting run compares nothing. Values other than 1 do not
    // rewrite.
    if (regenerate && std::string(regenerate) == "1") {
        std::ofstream(expectedFile, std::ios::binary | std::ios::trunc) << actual;
        GTEST_SKIP() << "rewrote " << expectedFile;
    }
    // Checked first because ReadText would return an empty text for a missing file and the failure
    // would look like a changed domain.
    ASSERT_TRUE(fs::exists(expectedFile)) << expectedFile << " is missing; KIVOTOS_REGENERATE_GOLDEN=1 writes it";
    EXPECT_EQ(ReadText(expectedFile), actual)
        << "the domain of " << input << " changed; if it should, run with KIVOTOS_REGENERATE_GOLDEN=1 and "
        << "read the diff of " << expectedFile;
}

INSTANTIATE_TEST_SUITE_P(Cases, LibvirtDomainXmlGolden, testing::ValuesIn(CaseNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             // GoogleTest allows only letters, digits and underscores here:
                             // markup-in-texts becomes markup_in_texts. Names differing only in
                             // dash and underscore would collide.
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// What a golden file cannot prove by eye: markup in the configuration's texts comes back as the
// same texts when the domain is read, never as elements of its own.
TEST(LibvirtDomainXml, TextsWithMarkupStayTexts) {
    auto testCase = json::parse(ReadText(CasesFolder() / "markup-in-texts.json"));
    pugi::xml_document domain;
    ASSERT_TRUE(domain.load_string(DomainOf(testCase).c_str()));
    const auto& vm = testCase["VirtualMachine"];
    auto system = domain.child("domain").child("sysinfo").child("system");
    // Markup that escaped its text could add an entry, so the count is checked as well as the
    // values.
    EXPECT_EQ(std::distance(system.children("entry").begin(), system.children("entry").end()), 2);
    EXPECT_EQ(system.find_child_by_attribute("entry", "name", "manufacturer").text().as_string(),
              vm["Chipset"]["SystemInformation"]["Manufacturer"].get<std::string>());
    EXPECT_EQ(system.find_child_by_attribute("entry", "name", "product").text().as_string(),
              vm["Chipset"]["SystemInformation"]["ProductName"].get<std::string>());
    // This takes the first disk element, so attachment 0 of Primary must come first in the domain.
    auto disk = domain.child("domain").child("devices").child("disk");
    EXPECT_EQ(disk.child("source").attribute("file").as_string(),
              vm["Devices"]["Scsi"]["Primary"]["Attachments"]["0"]["Path"].get<std::string>());
}

}  // namespace
