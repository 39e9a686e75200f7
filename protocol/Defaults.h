// Defaults.h: where the server listens and where a client looks for it until told otherwise.
#pragma once

#include <cstdint>

namespace zorim {

// The one TCP port of the chat protocol, on both sides.
inline constexpr std::uint16_t kPort = 6991;
// The client's server host before its settings file has been read.
inline constexpr const char* kDefaultHost = "127.0.0.1";

}  // namespace zorim
