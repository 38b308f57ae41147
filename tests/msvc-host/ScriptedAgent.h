// A scripted agent for the MSVC-ABI test host, on 127.0.0.1 at a port of its
// own: it accepts the library's connections one after another, records every
// request byte for byte and answers with the reply that the request's
// function selects (status 0 and the fields the host checks).
#ifndef TESTS_MSVC_HOST_SCRIPTEDAGENT_H
#define TESTS_MSVC_HOST_SCRIPTEDAGENT_H

// Listens and starts the agent's thread; false when that fails.
bool StartAgent();
unsigned short AgentPort();
int AgentRequests();  // requests received so far
const char* AgentRequest(int index);
int AgentConnections();        // connections accepted so far
int AgentClosedConnections();  // connections the library closed so far

// One event datagram to the client's event port on 127.0.0.1: type, status
// and the length of the path with its zero (32-bit little-endian each), then
// the UTF-8 path and its zero.
bool SendEvent(unsigned short port, int type, int status, const char* path);

#endif  // TESTS_MSVC_HOST_SCRIPTEDAGENT_H
