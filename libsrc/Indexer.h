// An index of values by name, kept in blocks of a fixed size that chain to
// further blocks as it grows.  The daemon keeps its job factories in one.
#ifndef LIBSRC_INDEXER_H
#define LIBSRC_INDEXER_H

#include <cstddef>

class CBaseIndexer {
public:
    static const std::size_t kBlockSize = 24600;

    CBaseIndexer();
    ~CBaseIndexer();

    // The root block, or null when it could not be allocated (the index is
    // then empty and stays so).  The first word of every block links to the
    // next block of the chain.
    unsigned char* Root() const { return m_root; }

private:
    CBaseIndexer(const CBaseIndexer&);
    CBaseIndexer& operator=(const CBaseIndexer&);

    unsigned char* m_root;
};

template <typename T>
class CIndexer : public CBaseIndexer {};

class CBaseJobFactory;

#endif  // LIBSRC_INDEXER_H
