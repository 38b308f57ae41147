// Counts the allocations of the calling thread made through the global
// operator new while a CountAllocations scope is alive.  The test program
// replaces the global operator new and delete with versions that forward to
// malloc and free (so the sanitizers still see every block) and count.
#ifndef TESTS_SUPPORT_COUNTINGALLOCATOR_H
#define TESTS_SUPPORT_COUNTINGALLOCATOR_H

class CountAllocations {
public:
    CountAllocations();
    ~CountAllocations();
    // Allocations of this thread since the scope began.
    long Count() const;

private:
    CountAllocations(const CountAllocations&);
    CountAllocations& operator=(const CountAllocations&);
};

// ---- allocation failure
// While a scope is alive, the calling thread's first `allowed` allocations
// succeed and every later one fails: operator new throws std::bad_alloc, the
// nothrow forms give null.  Scopes do not nest.
class FailAllocations {
public:
    explicit FailAllocations(long allowed);
    ~FailAllocations();
    // Whether an allocation has failed in this scope.
    bool Failed() const;

private:
    FailAllocations(const FailAllocations&);
    FailAllocations& operator=(const FailAllocations&);
};

#endif  // TESTS_SUPPORT_COUNTINGALLOCATOR_H
