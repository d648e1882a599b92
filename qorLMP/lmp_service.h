// The monitor's TCP service for the engineering tool: one client at a time, one command per read.
#pragma once

namespace lmp {

// Stores the port, notes the time as the last activity and starts the thread "LMP" (once).
void startService(int port);
// 1 while a client is connected, else 0.
int isConnected();
// Replaces the allow-list of client addresses: dotted IPv4 addresses separated by commas or
// blanks. nullptr or an empty text lets every client in.
void setAllowList(const char *list);

}  // namespace lmp
