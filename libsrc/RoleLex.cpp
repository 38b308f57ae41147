// Not built yet.
#include "libsrc/RoleLex.h"
CRoleLex::CRoleLex() : m_flags(kSocket), m_fd(-1), m_buf(0), m_len(0), m_pos(0), m_last_tick(0),
    m_rate(0), m_mode(0), m_status(0), m_big(0), m_token(m_small), m_token_len(0) { m_small[0] = 0; }
CRoleLex::~CRoleLex() {}
bool CRoleLex::AttachSocket(os::socket_t) { return true; }
bool CRoleLex::AttachFile(int) { return true; }
bool CRoleLex::Fill() { return false; }
int CRoleLex::ReadUntil(char) { return 0; }
int CRoleLex::ReadFixed(int) { return 0; }
