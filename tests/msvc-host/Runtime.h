// What the MSVC-ABI test host needs in place of a C runtime: texts in fixed
// buffers, their comparison, and output to the console.
#ifndef TESTS_MSVC_HOST_RUNTIME_H
#define TESTS_MSVC_HOST_RUNTIME_H

template <typename Char>
int Length(const Char* text) {
    int n = 0;
    while (text[n]) ++n;
    return n;
}

template <typename Char>
bool Same(const Char* a, const Char* b) {
    int i = 0;
    for (; a[i] && a[i] == b[i]; ++i) {
    }
    return a[i] == b[i];
}

// A text of at most kCapacity - 1 bytes; what does not fit is dropped and
// marks the text as cut.
class Text {
public:
    static const int kCapacity = 4096;
    Text() : m_length(0), m_cut(false) { m_bytes[0] = 0; }
    Text& Add(const char* text, int length);
    Text& Add(const char* text) { return Add(text, Length(text)); }
    Text& Add(int number);
    // The bytes with CR, LF and bytes outside ASCII shown as escapes.
    Text& AddEscaped(const char* text, int length);
    const char* Bytes() const { return m_bytes; }
    int Size() const { return m_length; }
    bool Cut() const { return m_cut; }

private:
    char m_bytes[kCapacity];
    int m_length;
    bool m_cut;
};

void Print(const Text& line);
void Print(const char* line);

#endif  // TESTS_MSVC_HOST_RUNTIME_H
