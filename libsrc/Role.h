// Base of the framework's objects.  Its routine and value tables belong to
// the role engine, which this library does not carry; they stay empty, and
// the only routines that run are those a class implements in CallRoutine.
#ifndef LIBSRC_ROLE_H
#define LIBSRC_ROLE_H

#include <cstdint>

class CRole;

// A value as the role engine hands it to a routine: tagged by its type.
// Only the kinds that the framework's own routines read are carried here.
struct CRoleValue {
    enum Type { kNone = 0, kInteger = 1, kText = 2, kObject = 3 };
    Type type;
    std::int64_t integer;
    const char* text;
    CRole* object;

    static CRoleValue None() {
        CRoleValue v = {kNone, 0, 0, 0};
        return v;
    }
    static CRoleValue Integer(std::int64_t i) {
        CRoleValue v = {kInteger, i, 0, 0};
        return v;
    }
    static CRoleValue Text(const char* t) {
        CRoleValue v = {kText, 0, t, 0};
        return v;
    }
    static CRoleValue Object(CRole* o) {
        CRoleValue v = {kObject, 0, 0, o};
        return v;
    }
};

// The argument list of a routine call.
struct CRoleList {
    int count;
    const CRoleValue* values;
};

// An object that several roles share, counted by its users.
class CRoleShared {
public:
    CRoleShared() : m_uses(1) {}
    virtual ~CRoleShared() {}
    int m_uses;  // public: its users, 1 at construction
};

class CRole {
public:
    CRole();
    // The virtual operations keep their slot order: derived roles and the
    // role engine address them by position.
    virtual ~CRole();                                                             // 1
    virtual void Print(const char* text, void* arg);                              // 2
    virtual int CallRoutine(const char* name, void* arg, const CRoleList* args);  // 3
    virtual void Reserved4(void*, void*) {}                                       // 4
    virtual int RunInit();                                                        // 5
    virtual void QueryClass(const char* class_name, void** out);                  // 6
    // 7 to 18: room for derived roles.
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

    // The role engine's fields, null at construction and left so here (no
    // engine runs): public, for a derived role and the tests to set.
    void* m_routines;       // public: the routine table
    CRole* m_parent;        // public: the role this one hangs from
    void* m_values;         // public: the value table
    CRoleShared* m_shared;  // public: counted; destruction lowers its use count

private:
    CRole(const CRole&);
    CRole& operator=(const CRole&);
};

#endif  // LIBSRC_ROLE_H
