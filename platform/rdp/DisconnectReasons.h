#pragma once
// The reasons the control gives with OnDisconnected, as the platform's control numbers them.
#include <cstdint>

namespace platform::rdp::DisconnectReason {

// The container (or the user on the connection bar) ended the session.
inline constexpr std::int32_t Local = 1;
// The other side ended it: the virtual machine stopped.
inline constexpr std::int32_t ByServer = 3;
// The server's name could not be found.
inline constexpr std::int32_t NameLookupFailed = 260;
// Nothing accepted the connection at the server's port.
inline constexpr std::int32_t ConnectFailed = 516;
// The connection was closed under the session: the console service turned the connection
// away (a machine it does not know or cannot show) or dropped it.
inline constexpr std::int32_t SocketClosed = 2308;

}  // namespace platform::rdp::DisconnectReason
