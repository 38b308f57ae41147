// Media resources: the URL look-ups and GetResfromPath with its thumbnail.
#ifndef CLIENT_RESOURCES_H
#define CLIENT_RESOURCES_H

#include <atomic>

// The thumbnail serial, shared by every client object and both variants of
// GetResfromPath.  Each thumbnail written advances it by one, atomically, so
// that threads calling at once never share a value; only its low byte enters
// a thumbnail's name.  0 when the library is loaded.
extern std::atomic<int> s_thumbnail_serial;

// The album-art folder below the data directory; the library only tests that
// it exists.
extern const char kAlbumArtFolder[];  // "VivovaAlbumArt"

#endif  // CLIENT_RESOURCES_H
