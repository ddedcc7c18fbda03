#pragma once
// The three commands of morvctl on RkMorvControl. Each returns the exit status.
#include "tools/morvctl/cli.h"

#include <cstdio>
#include <string>

namespace morv {
class RkMorvControl;
}

namespace morvctl {

// Where the commands write: results on `out` (flushed after every line), reasons on `err`.
struct Streams {
    std::FILE* out;
    std::FILE* err;
};

// Exit status when at least one device was listed / when none was.
inline constexpr int ExitOk = 0;
inline constexpr int ExitNoDevice = 1;
inline constexpr int ExitUsage = 64;

// The control must have the DiscoveryTable and the AddressTable registered.
int RunDiscover(morv::RkMorvControl& control, const Invocation& invocation, Streams streams);
int RunSet(morv::RkMorvControl& control, const Invocation& invocation, const std::string& password,
           Streams streams);
int RunGet(morv::RkMorvControl& control, const Invocation& invocation, const std::string& password,
           Streams streams);

} // namespace morvctl
