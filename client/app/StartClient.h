// StartClient.h: the whole program.
#pragma once

#include "Client.h"
#include "ZorimApplication.h"

namespace zorim {

// The user leaves the room when the program really ends, whatever ends it: the login
// window closing, SIGTERM or SIGINT, the desktop session ending (all of them ask the
// application to quit), and before the windows close, so that closing them is no leave of
// its own. A session save, or a logout that may still be cancelled, leaves things as they
// are.
void LeaveWhenTheProgramEnds(ZorimApplication& app, Client& client);

// StartClient: runs the event loop until the login window closes, the desktop session
// ends, or SIGTERM or SIGINT arrives.
int StartClient(int argc, char** argv);

}  // namespace zorim
