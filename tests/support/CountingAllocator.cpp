#include "support/CountingAllocator.h"

#include "os/os.h"

#include <cstdlib>
#include <new>

namespace {

// Per thread, so the fake agent's threads do not count against the client.
OS_THREAD_LOCAL bool t_counting = false;
OS_THREAD_LOCAL long t_count = 0;

// (FailAllocations, below) -1: no failures; otherwise how many more
// allocations of this thread succeed.
OS_THREAD_LOCAL long t_allowed = -1;
OS_THREAD_LOCAL bool t_failed = false;

void* Allocate(std::size_t size) {
    if (t_counting) ++t_count;
    if (t_allowed == 0) {
        t_failed = true;
        return nullptr;
    }
    if (t_allowed > 0) --t_allowed;
    return std::malloc(size ? size : 1);
}

}  // namespace

CountAllocations::CountAllocations() {
    t_count = 0;
    t_counting = true;
}

CountAllocations::~CountAllocations() { t_counting = false; }

long CountAllocations::Count() const { return t_count; }

void* operator new(std::size_t size) {
    if (void* block = Allocate(size)) return block;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) {
    if (void* block = Allocate(size)) return block;
    throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }

void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

// ---- allocation failure
FailAllocations::FailAllocations(long allowed) {
    t_failed = false;
    t_allowed = allowed < 0 ? 0 : allowed;
}

FailAllocations::~FailAllocations() { t_allowed = -1; }

bool FailAllocations::Failed() const { return t_failed; }
