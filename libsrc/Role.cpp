#include "libsrc/Role.h"

#include <cstdio>

CRole::CRole() : m_routines(0), m_parent(0), m_values(0), m_shared(0) {}

// The routine and value tables are only ever filled by the role engine, so
// they are null here; the shared object loses one user.
CRole::~CRole() {
    if (m_shared && --m_shared->m_uses <= 0) delete m_shared;
}

// Output of a role tree goes to its root, so that a derived root decides
// where text ends up.
void CRole::Print(const char* text, void* arg) {
    CRole* root = this;
    while (root->m_parent) root = root->m_parent;
    if (root != this) {
        root->Print(text, arg);
        return;
    }
    if (text) std::fputs(text, stdout);
}

int CRole::CallRoutine(const char*, void*, const CRoleList*) { return 0; }

// The "init" routine lives in the routine table, which only the role engine
// fills; without it there is nothing to run.
int CRole::RunInit() { return 0; }

void CRole::QueryClass(const char*, void**) {}
