// The routine object through which the role engine reaches outside code.
// One exists for the library's whole life; nothing in the library calls it.
#ifndef LIBSRC_EXTERNALROUTINE_H
#define LIBSRC_EXTERNALROUTINE_H

#include <cstdint>

class CExternalRoutine {
public:
    // The operations keep their slot order.
    virtual ~CExternalRoutine();                  // 1
    virtual int Call(void* a, void* b, void* c);  // 2: returns 0
    virtual void Reserved3(void*, void*) {}
    virtual void Reserved4(void*, void*) {}
    virtual void Reserved5(void*, void*) {}
    virtual void Reserved6(void*, void*) {}
    // 7: the current time in seconds since 1970, stored through out (when
    // not null) and returned.
    virtual std::int64_t TimeOfDay(std::int64_t* out);
};

CExternalRoutine& ExternalRoutine();

#endif  // LIBSRC_EXTERNALROUTINE_H
