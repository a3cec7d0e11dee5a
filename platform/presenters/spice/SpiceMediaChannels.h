#pragma once
// Which of the guest's sound and smart-card channels an enhanced session's SPICE client takes.
// Kept free of GTK and spice-gtk so that the way from the settings to the channels is checked
// where no display runs.
namespace platform::presenters::gtk {

struct SpiceMedia {
    bool playback = false;    // the guest's sound plays on this computer
    bool capture = false;     // this computer's default input reaches the guest's capture device
    bool smartCards = false;  // this computer's smart cards reach the guest's reader
};

enum class SpiceMediaChannel { Playback, Record, Smartcard };

// spice-gtk creates no sound channel at all without audio and no smart-card channel without
// smart cards; with audio on it creates both sound channels, and the one not wanted is turned
// away before its audio backend sees it. The guest's devices stay either way: a sound channel no
// client takes costs the guest nothing (the server drops what it plays and records silence).
constexpr bool SpiceSessionAudio(const SpiceMedia& media) { return media.playback || media.capture; }
constexpr bool SpiceSessionSmartcard(const SpiceMedia& media) { return media.smartCards; }

constexpr bool SpiceMediaChannelTaken(const SpiceMedia& media, SpiceMediaChannel channel) {
    switch (channel) {
    case SpiceMediaChannel::Playback: return media.playback;
    case SpiceMediaChannel::Record: return media.capture;
    case SpiceMediaChannel::Smartcard: return media.smartCards;
    }
    return false;
}

}  // namespace platform::presenters::gtk
