// Not built yet.
#include "libsrc/Role.h"
CRole::CRole() : m_parent(0), m_routines(0), m_values(0), m_shared(0) {}
CRole::~CRole() {}
void CRole::Print(const char*, void*) {}
int CRole::CallRoutine(const char*, void*, void*) { return 0; }
int CRole::RunInit() { return 0; }
void CRole::QueryClass(const char*, void**) {}
