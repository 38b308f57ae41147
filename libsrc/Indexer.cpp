#include "libsrc/Indexer.h"

#include <cstring>
#include <new>

CBaseIndexer::CBaseIndexer() : m_root(new (std::nothrow) unsigned char[kBlockSize]) {
    if (m_root) std::memset(m_root, 0, kBlockSize);
}

CBaseIndexer::~CBaseIndexer() {
    unsigned char* block = m_root;
    while (block) {
        unsigned char* next;
        std::memcpy(&next, block, sizeof next);
        delete[] block;
        block = next;
    }
}
