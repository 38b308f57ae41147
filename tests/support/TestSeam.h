// The tests' one way into the library's private state: classes name
// TestSeam as a friend, and only tests define it.  Each function says what a
// test sets or reads that no caller of the class may.
#ifndef TESTS_SUPPORT_TESTSEAM_H
#define TESTS_SUPPORT_TESTSEAM_H

#include "libsrc/DaemonConnection.h"

struct TestSeam {
    // A connection in a state of the test's choosing (CONN_*), as the loop
    // would have left it.
    static void SetState(CConnection* c, int state) { c->m_state.store(state); }
    // A connection on a socket of the test's, with or without a pool.
    static void SetSocket(CConnection* c, os::socket_t s) { c->m_socket = s; }
    static void SetPool(CConnection* c, CListenService* pool) { c->m_pool = pool; }
    // The unsent bytes of the send queue.
    static const char* Unsent(const CConnection& c) { return c.m_send_buf + c.m_sent; }
    // A listening service on a socket that is not a listening one.
    static void SetSocket(CListenService* service, os::socket_t s) { service->m_socket = s; }
};

#endif  // TESTS_SUPPORT_TESTSEAM_H
