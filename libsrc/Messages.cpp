// The daemon's message texts by number.
#include <cstring>
#include <new>

#include "libsrc/Daemon.h"

namespace {
const char kUnknownMessage[] = "Unknown error code !\n";
}

const char* CDaemon::GetMessage(int number) const {
    if (number < 0 || number >= kMessageCount || !m_messages[number]) return kUnknownMessage;
    return m_messages[number];
}

bool CDaemon::SetMessage(int number, const char* text) {
    if (number < 0 || number >= kMessageCount) return false;
    char* copy = 0;
    if (text) {
        const std::size_t length = std::strlen(text);
        copy = new (std::nothrow) char[length + 1];
        if (!copy) return false;
        std::memcpy(copy, text, length + 1);
    }
    delete[] m_messages[number];
    m_messages[number] = copy;
    return true;
}
