// ChatState.h: the client's state record, one per program, alive for the whole run.
#pragma once

#include <QByteArray>

namespace zorim {

// Text fields hold Windows-1251 bytes, as they go over the wire.
struct ChatState {
  QByteArray UserName;     // the name typed at login
  QByteArray MembersFile;  // the joined room's name + ".nms"
  QByteArray DialogFile;   // the joined room's name + ".dlg"
  int Busy = 0;            // 1 while a request is in progress
  int BusyTicks = 0;       // poll ticks and send clicks that found Busy set
  int PendingSend = 0;     // a send was asked for while busy
  QByteArray LineBuffer;   // the outgoing message; afterwards the latest poll reply
  QByteArray LastShown;    // the last poll reply added to the chat log
};

}  // namespace zorim
