#include "support/CountingAllocator.h"

#include <cstdlib>
#include <new>

namespace {

// Per thread, so the fake agent's threads do not count against the client.
thread_local bool t_counting = false;
thread_local long t_count = 0;

void* Allocate(std::size_t size) {
    if (t_counting) ++t_count;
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
