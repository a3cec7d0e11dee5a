// The enhanced session's sound and smart-card settings on the control, and what its screen asks
// the SPICE client for: audio at all, smart cards, and which of their channels it takes.
#include "RdpTestSupport.h"

#include "presenters/spice/SpiceMediaChannels.h"
#include "rdp/ScreenSource.h"

using namespace rdptest;
using platform::presenters::gtk::SpiceMedia;
using platform::presenters::gtk::SpiceMediaChannel;
using platform::presenters::gtk::SpiceMediaChannelTaken;

namespace {

// A row of settings is put on a hosted control, which then connects to a machine in enhanced mode,
// and the test reads back what the control's screen source carries. Its flags become a SpiceMedia,
// and the presenter's own functions say which audio and smart-card channels follow from it, so a
// setting is traced from the COM property to the channel decision. The first fields are the input
// and the last four the expected answers. The rows are written by position, so a new field or a
// changed order means editing them too.
struct MediaCase {
    const char* what;
    LONG audioMode;  // secured AudioRedirectionMode: 0 plays here, 2 leaves the sound in the guest
    bool capture, smartCards;
    // What the client is asked for.
    bool audio, playback, record, smartCard;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing row would be printed as
// raw bytes.
void PrintTo(const MediaCase& test, std::ostream* out) { *out << test.what; }

class EnhancedSessionMedia : public DisplayTest, public ::testing::WithParamInterface<MediaCase> {
protected:
    void SetUp() override { MakeHostedControl(); }
};

TEST_P(EnhancedSessionMedia, TheSettingsDecideWhichChannelsTheClientTakes) {
    const auto& test = GetParam();
    winrt::com_ptr<IMsRdpClientAdvancedSettings> advanced;
    winrt::com_ptr<IMsRdpClientSecuredSettings> secured;
    ASSERT_EQ(control->get_AdvancedSettings(advanced.put()), S_OK);
    ASSERT_EQ(control->get_SecuredSettings(secured.put()), S_OK);
    // The settings go in before ConnectTo, and the source is read only after OnConnected.
    ASSERT_EQ(secured->put_AudioRedirectionMode(test.audioMode), S_OK);
    ASSERT_EQ(advanced->put_AudioCaptureRedirectionMode(test.capture ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
    ASSERT_EQ(advanced->put_RedirectSmartCards(test.smartCards ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
    computetest::TestSystem system;
    auto runtimeId = StartMachine("Media", system);
    ASSERT_EQ(ConnectTo(Wide(runtimeId) + L";EnhancedMode=1"), S_OK);
    ASSERT_TRUE(WaitFor(MsTscAxEventId::OnConnected));

    auto source = platform::rdp::ScreenSourceOf(GetWindow(host, GW_CHILD));
    ASSERT_TRUE(source);
    EXPECT_TRUE(source->Enhanced);
    // Filled by position with three flags: swapping two would still compile and only show up as
    // wrong channels.
    SpiceMedia media{source->PlayAudio, source->CaptureAudio, source->SmartCards};
    // Session audio is wanted as soon as one direction is: CaptureOnly expects true here although
    // its playback is false.
    EXPECT_EQ(platform::presenters::gtk::SpiceSessionAudio(media), test.audio);
    EXPECT_EQ(SpiceMediaChannelTaken(media, SpiceMediaChannel::Playback), test.playback);
    EXPECT_EQ(SpiceMediaChannelTaken(media, SpiceMediaChannel::Record), test.record);
    EXPECT_EQ(platform::presenters::gtk::SpiceSessionSmartcard(media), test.smartCard);
    EXPECT_EQ(SpiceMediaChannelTaken(media, SpiceMediaChannel::Smartcard), test.smartCard);
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Settings, EnhancedSessionMedia,
                         ::testing::Values(MediaCase{"SoundPlaysHere", 0, false, false, true, true, false, false},
                                           MediaCase{"SoundStaysInTheGuest", 2, false, false, false, false, false,
                                                     false},
                                           MediaCase{"CaptureOnly", 2, true, false, true, false, true, false},
                                           MediaCase{"BothWaysAndSmartCards", 0, true, true, true, true, true, true},
                                           MediaCase{"SmartCardsOnly", 2, false, true, false, false, false, true}),
                         [](const ::testing::TestParamInfo<MediaCase>& info) { return std::string(info.param.what); });

}  // namespace
