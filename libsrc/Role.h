// Base of the framework's objects.  Its routine and value tables belong to
// the role engine, which this library does not carry; they stay empty.
#ifndef LIBSRC_ROLE_H
#define LIBSRC_ROLE_H

class CRole {
public:
    CRole();
    virtual ~CRole();
    virtual void Print(const char* text, void* arg);
    virtual int CallRoutine(const char* name, void* arg, void* args);
    virtual void Reserved3(void*, void*) {}
    virtual int RunInit();
    virtual void QueryClass(const char* class_name, void** out);
    virtual void Reserved7(void*, void*) {}
    virtual void Reserved8(void*, void*) {}
    virtual void Reserved9(void*, void*) {}
    virtual void Reserved10(void*, void*) {}
    virtual void Reserved11(void*, void*) {}
    virtual void Reserved12(void*, void*) {}
    virtual void Reserved13(void*, void*) {}
    virtual void Reserved14(void*, void*) {}
    virtual void Reserved15(void*, void*) {}
    virtual void Reserved16(void*, void*) {}
    virtual void Reserved17(void*, void*) {}
    virtual void Reserved18(void*, void*) {}

    CRole* m_parent;
    void* m_routines;
    void* m_values;
    void* m_shared;
};

#endif  // LIBSRC_ROLE_H
