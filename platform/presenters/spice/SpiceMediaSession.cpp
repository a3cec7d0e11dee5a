// Audio both ways and smart cards for a spice-gtk session.
#include "presenters/spice/SpiceMediaSession.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "presenters/spice/SoftwareSmartCard.h"

namespace platform::presenters::gtk {

namespace {

// spice-gtk has one smart-card manager per process, set up from the first session that asks for
// smart cards: the choice is read and, when it is wrong, said once.
const SoftwareSmartCardChoice& SoftwareSmartCardOfProcess() {
    static const SoftwareSmartCardChoice choice = [] {
        auto chosen = ChooseSoftwareSmartCard(std::getenv(SoftwareSmartCardDatabaseVariable),
                                              std::getenv(SoftwareSmartCardCertificatesVariable));
        if (!chosen.problem.empty())
            std::fprintf(stderr, "kivotos: no software smart card (%s); this computer's readers are used\n",
                         chosen.problem.c_str());
        return chosen;
    }();
    return choice;
}

void AskForSmartCards(SpiceSession* session) {
    g_object_set(session, "enable-smartcard", TRUE, nullptr);
    const auto& software = SoftwareSmartCardOfProcess();
    if (!software.card) return;
    std::vector<const gchar*> names;
    for (const auto& name : software.card->certificates) names.push_back(name.c_str());
    names.push_back(nullptr);
    g_object_set(session, "smartcard-db", software.card->database.c_str(), "smartcard-certificates", names.data(),
                 nullptr);
}

}  // namespace

SpiceMedia SpiceMediaOf(const SpiceRedirection& redirection) {
    return {redirection.audioPlayback, redirection.audioCapture, redirection.smartCards};
}

std::optional<SpiceMediaChannel> SpiceMediaChannelOf(SpiceChannel* channel) {
    if (SPICE_IS_PLAYBACK_CHANNEL(channel)) return SpiceMediaChannel::Playback;
    if (SPICE_IS_RECORD_CHANNEL(channel)) return SpiceMediaChannel::Record;
    if (SPICE_IS_SMARTCARD_CHANNEL(channel)) return SpiceMediaChannel::Smartcard;
    return std::nullopt;
}

void StartSpiceMedia(SpiceSession* session, const SpiceMedia& media) {
    bool audio = SpiceSessionAudio(media);
    g_object_set(session, "enable-audio", audio, nullptr);
    if (SpiceSessionSmartcard(media)) AskForSmartCards(session);
    // The audio backend (GStreamer, to the desktop's sound server) connects the sound channels
    // it is shown; made before the session connects, it is shown each one as it comes.
    if (audio) spice_audio_get(session, nullptr);
}

}  // namespace platform::presenters::gtk
