// The client-port list: "OVRUDidado.ini" in the data directory, section
// "RUDidado", key "ClientPort", a comma-separated list of entries
// <program>=<port>, one per host program on the machine (HostApp=701,Player=702).
// The agent reads it to find its clients' event ports.
//
// The list editing is done by the pure functions below, on texts in memory,
// so that tests and a fuzzer can drive them without a client or a file.
#ifndef CLIENT_EVENTS_CLIENTPORTLIST_H
#define CLIENT_EVENTS_CLIENTPORTLIST_H

extern const char kClientPortFile[];     // "OVRUDidado.ini"
extern const char kClientPortSection[];  // "RUDidado"
extern const char kClientPortKey[];      // "ClientPort"

// The list is read with room for 255 characters (a longer stored value is
// cut to that before it is rewritten); a new value is built in 1024.
const int kClientPortReadSize = 256;
const int kClientPortBuildSize = 1024;

// A stored list as read with room for one character more than the 255, so
// that a longer value shows.  Such a value is cut to 255 characters and then
// back to its last whole entry: an entry cut short (Player=7 of Player=702)
// would send another program's events to a wrong port.
void CutStoredList(char* list);
// Room for the entry key: the executable's base name and "=".
const int kClientPortKeySize = 260;

// The entry key of a program: the part of its executable's full path between
// the last separator (either slash) and the last dot after it, followed by
// "=".  A name without a dot is taken whole.  Cut to `capacity` - 1
// characters.  A comma in the name becomes '_', so the entry stays one
// piece of the list.
void ClientPortEntryKey(const char* executable_path, char* key, int capacity);

// The list with this program's entry set to `port`: every piece that contains
// `key` anywhere (so the program App also takes over MyApp=702) becomes
// key + port in its place; without such a piece, key + port is appended.
// Empty pieces are dropped.  A piece that would not fit `capacity` - 1
// characters is left out whole, never cut.  Returns the length written.
int ListWithClientPort(const char* list, const char* key, int port, char* out, int capacity);

// The list without this client's entries: every piece that contains the
// decimal digits of `port` anywhere, in its name or its port, is dropped
// (removing 70 also drops A=701 and B70=702).  Empty pieces are dropped.
int ListWithoutClientPort(const char* list, int port, char* out, int capacity);

#endif  // CLIENT_EVENTS_CLIENTPORTLIST_H
