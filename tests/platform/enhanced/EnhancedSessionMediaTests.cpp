// The enhanced session's sound, both ways, and smart cards with the desktop guest: the desktop's
// side is a sound server of the test's own (its output a null sink, its input a steady tone) and
// a software smart card; the guest plays, records and lists its card reader on COM1.
#include "DesktopGuestSupport.h"
#include "integration/HostSoftwareSmartCard.h"
#include "integration/HostSoundServer.h"

namespace desktoptest {
namespace {

// The guest's tone and the desktop's input tone are both about half of full scale; what is not
// carried stays at 0, and nothing the null sink or an idle capture picks up comes near this.
constexpr long Audible = 2000;

long PeakOf(const std::string& answer) {
    long peak = -1;
    return std::sscanf(answer.c_str(), "PEAK %ld", &peak) == 1 ? peak : -1;
}

class EnhancedSessionMedia : public DesktopGuestProgram {
protected:
    void SetUp() override {
        DesktopGuestProgram::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        sound = std::make_unique<integration::HostSoundServer>(folder / "sound");
        ASSERT_TRUE(sound->Ready()) << "PulseAudio did not start; see " << folder / "sound/pulseaudio.log";
        card = std::make_unique<integration::HostSoftwareSmartCard>(folder / "card");
        ASSERT_TRUE(card->Ready()) << "certutil (libnss3-tools) could not make the card's database";
        programEnvironment = sound->ClientEnvironment();
        for (auto& change : card->ProgramEnvironment()) programEnvironment.push_back(change);
    }

    // The loudest of what the desktop's output heard while the guest played its tone; the guest
    // must get through the whole tone whether or not a client takes its sound.
    long PlaybackPeak() {
        auto recording = sound->RecordOutput();
        EXPECT_TRUE(recording.Started());
        // The recorder hears nothing of its first moment, nor the tone's tail until the sound
        // server's buffers have passed it on: margins, as no signal marks either.
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(Ask("play", 60s), "PLAYED") << "the guest's player was held up or failed";
        std::this_thread::sleep_for(700ms);
        return recording.Peak();
    }

    std::unique_ptr<integration::HostSoundServer> sound;
    std::unique_ptr<integration::HostSoftwareSmartCard> card;
};

// One boot: the guest's tone reaches the desktop, the desktop's input reaches the guest, and the
// software card is in the guest's reader.
TEST_F(EnhancedSessionMedia, SoundCrossesBothWaysAndTheSmartCardArrivesWithTheirSettingsOn) {
    ASSERT_NO_FATAL_FAILURE(Start("MediaOn", {{"RedirectAudioCapture", true}, {"RedirectSmartCards", true}}));
    {
        SCOPED_TRACE("RedirectAudio");
        // The first tone may come while the desktop's stream is still opening: played again.
        long peak = 0;
        for (int attempt = 0; attempt < 3 && peak < Audible; ++attempt) peak = PlaybackPeak();
        EXPECT_GE(peak, Audible) << "the guest's tone did not reach the desktop's output";
    }
    {
        SCOPED_TRACE("RedirectAudioCapture");
        long heard = 0;
        for (int attempt = 0; attempt < 3 && heard < Audible; ++attempt) heard = PeakOf(Ask("record 3", 60s));
        EXPECT_GE(heard, Audible) << "the desktop's input did not reach the guest";
    }
    {
        SCOPED_TRACE("RedirectSmartCards");
        EXPECT_TRUE(Eventually(
            "pcsc", [](const std::string& a) { return a == "PCSC reader=1 card=1"; }, 60s))
            << last << "\n"
            << Ask("log pcscd");
    }
}

// One boot with sound mode 2 and capture and smart cards off: the guest keeps its sound device and
// plays to nobody, records silence, and its reader stays empty.
TEST_F(EnhancedSessionMedia, NothingPlaysRecordsOrArrivesWithTheirSettingsOff) {
    ASSERT_NO_FATAL_FAILURE(Start("MediaOff", {{"RedirectAudio", false}}));
    {
        SCOPED_TRACE("RedirectAudio");
        EXPECT_EQ(PlaybackPeak(), 0) << "audio mode 2 played the guest's sound here";
    }
    {
        SCOPED_TRACE("RedirectAudioCapture");
        EXPECT_EQ(PeakOf(Ask("record 3", 60s)), 0) << "the guest recorded from here with capture off";
    }
    {
        SCOPED_TRACE("RedirectSmartCards");
        // The reader is the machine's own, there in every session; a card comes only from here.
        EXPECT_EQ(Ask("pcsc"), "PCSC reader=1 card=0");
    }
}

}  // namespace
}  // namespace desktoptest
