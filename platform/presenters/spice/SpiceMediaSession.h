#pragma once
// The sound and smart-card part of an enhanced session's spice-gtk session.
#include <optional>

#include <spice-client.h>

#include "presenters/gtk/SpiceScreen.h"
#include "presenters/spice/SpiceMediaChannels.h"

namespace platform::presenters::gtk {

SpiceMedia SpiceMediaOf(const SpiceRedirection& redirection);

// Which of the media channels `channel` is, if it is one.
std::optional<SpiceMediaChannel> SpiceMediaChannelOf(SpiceChannel* channel);

// Asks `session` for audio and smart cards as `media` says, before it connects. Call it after
// the session's own channel-new handler is connected: that handler turns away the sound channel
// not wanted before the audio backend made here sees it.
void StartSpiceMedia(SpiceSession* session, const SpiceMedia& media);

}  // namespace platform::presenters::gtk
