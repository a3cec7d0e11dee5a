#pragma once
// A software smart card in place of this computer's readers: libcacard's emulated card, made of
// three certificates (and their keys) of an NSS database. For tests and for trying a guest's
// smart-card setup without a card; a person's readers are used when it is not set.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform::presenters::gtk {

// KIVOTOS_SMARTCARD_DB names the database's folder; KIVOTOS_SMARTCARD_CERTIFICATES the three
// certificates' nicknames in it, separated by commas.
inline constexpr char SoftwareSmartCardDatabaseVariable[] = "KIVOTOS_SMARTCARD_DB";
inline constexpr char SoftwareSmartCardCertificatesVariable[] = "KIVOTOS_SMARTCARD_CERTIFICATES";

struct SoftwareSmartCard {
    std::string database;
    std::vector<std::string> certificates;  // always three
};

struct SoftwareSmartCardChoice {
    std::optional<SoftwareSmartCard> card;  // none: this computer's readers
    std::string problem;                    // why a card that was asked for is not used
};

namespace software_smart_card {

inline std::vector<std::string> SplitAtCommas(const std::string& text) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (true) {
        auto comma = text.find(',', start);
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) return parts;
        start = comma + 1;
    }
}

}  // namespace software_smart_card

// From the two variables' values (null when unset). A card asked for but not usable as given is
// not used, with the reason, rather than handing libcacard something it fails on later without
// a word.
inline SoftwareSmartCardChoice ChooseSoftwareSmartCard(const char* database, const char* certificates) {
    SoftwareSmartCardChoice choice;
    bool hasDatabase = database && *database, hasCertificates = certificates && *certificates;
    if (!hasDatabase && !hasCertificates) return choice;
    if (!hasDatabase) {
        choice.problem = std::string(SoftwareSmartCardCertificatesVariable) + " is set without " +
                         SoftwareSmartCardDatabaseVariable;
        return choice;
    }
    // NSS takes "sql:FOLDER" as well as the bare folder.
    // libcacard reads both settings out of one option text, where a quote ends the database's
    // name and a comma or a parenthesis ends a certificate's.
    if (std::string_view(database).find('"') != std::string_view::npos) {
        choice.problem = std::string(SoftwareSmartCardDatabaseVariable) + " must not hold a double quote";
        return choice;
    }
    std::string folder = database;
    if (folder.starts_with("sql:")) folder.erase(0, 4);
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        choice.problem = std::string(SoftwareSmartCardDatabaseVariable) + ": " + folder + " is not a folder";
        return choice;
    }
    auto names = hasCertificates ? software_smart_card::SplitAtCommas(certificates) : std::vector<std::string>{};
    bool complete = names.size() == 3;
    for (const auto& name : names)
        complete = complete && !name.empty() && name.find_first_of("()\"") == std::string::npos;
    if (!complete) {
        choice.problem = std::string(SoftwareSmartCardCertificatesVariable) +
                         " must name the card's three certificates, separated by commas (names without parentheses "
                         "or quotes)";
        return choice;
    }
    choice.card = SoftwareSmartCard{database, std::move(names)};
    return choice;
}

}  // namespace platform::presenters::gtk
