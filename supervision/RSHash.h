// The RS string hash (after Robert Sedgewick) over a byte string.  It names
// the last component of the per-user data directory and the thumbnail files.
#ifndef SUPERVISION_RSHASH_H
#define SUPERVISION_RSHASH_H

// Hashes `length` bytes of `data`, zero bytes included; each byte counts as a
// signed 8-bit value.  The result lies in 0..2147483647.  Pure and
// thread-safe.  A null `data` or a length <= 0 gives 0.
int RSHash(const char* data, int length);

#endif  // SUPERVISION_RSHASH_H
