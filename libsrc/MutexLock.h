// Holds an unnamed mutex of the OS layer for one scope.
#ifndef LIBSRC_MUTEXLOCK_H
#define LIBSRC_MUTEXLOCK_H

#include "os/os.h"

class CMutexLock {
public:
    explicit CMutexLock(os::mutex_t mutex) : m_mutex(mutex) { os::LockMutex(m_mutex); }
    ~CMutexLock() { os::UnlockMutex(m_mutex); }

private:
    CMutexLock(const CMutexLock&);
    CMutexLock& operator=(const CMutexLock&);
    os::mutex_t m_mutex;
};

#endif  // LIBSRC_MUTEXLOCK_H
