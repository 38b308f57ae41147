// For the twins of the OS layer: a call whose body builds strings or vectors
// runs it through NoThrow, so that nothing thrown (out of memory) leaves the
// call, which fails the way its result type says (the convention at the top
// of os.h).
#ifndef OS_NO_THROW_H
#define OS_NO_THROW_H

namespace os {
namespace detail {

template <typename Result, typename Body>
Result NoThrow(Result failure, Body body) noexcept {
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

}  // namespace detail
}  // namespace os

#endif  // OS_NO_THROW_H
