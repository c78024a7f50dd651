// The crash kinds only Windows has: a pure virtual call and an invalid parameter to the C
// runtime. Each in a function of its own that the debuggers name.

#include "crashkinds.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>

// Outside an anonymous namespace: the optimiser cannot know every class derived from Shape and so
// cannot turn the call of name() into one of Square's (it would, knowing that a pure function is
// never meant to be called).
namespace sample
{

struct Shape;
void crashByPureCall(const Shape *shape);

struct Shape {
    // While Shape is being built, the object is a Shape: its name() is the pure one.
    Shape() { crashByPureCall(this); }
    virtual ~Shape() = default;
    virtual const char *name() const = 0;
};

struct Square : Shape {
    const char *name() const override { return "square"; }
};

__attribute__((noinline)) void crashByPureCall(const Shape *shape)
{
    // Kept after the call, so that the call is no jump out of this function's frame.
    const char *volatile name = shape->name();
    (void)name;
}

} // namespace sample

namespace
{

void pureCall()
{
    sample::Square square;
    (void)square.name();
}

__attribute__((noinline)) void crashByInvalidParameter()
{
    // A checked function of the C runtime given no buffer. A runtime that checks (Microsoft's
    // universal one) calls the invalid-parameter handler itself; mingw-w64's msvcrt.dll runtime
    // (and Wine's msvcrt) only returns EINVAL and never calls the handler it keeps, so on an
    // EINVAL the call goes to that handler as the checking runtime's would.
    char *volatile buffer = nullptr;
    if (_itoa_s(42, buffer, 0, 10) == EINVAL) {
        if (const _invalid_parameter_handler handler = _get_invalid_parameter_handler())
            handler(nullptr, nullptr, nullptr, 0, 0);
    }
}

// Wine's heap lets a double free pass unnoticed (Windows' own reports it), so the heap is broken
// the way a write after free breaks it: the freed block's links in the allocator's free list are
// overwritten, and the next allocation follows them and faults inside the allocator, holding its
// lock.
__attribute__((noinline)) void crashByHeapCorruption()
{
    volatile char *volatile block = static_cast<char *>(std::malloc(64));
    std::free(const_cast<char *>(block));
    for (std::size_t i = 0; i < 64; ++i)
        block[i] = 0x41;
    void *volatile first = std::malloc(64);
    void *volatile second = std::malloc(64);
    (void)first;
    (void)second;
}

} // namespace

const CrashKind *platformCrashKinds(std::size_t &count)
{
    static const CrashKind kinds[] = {
        {"heap-corruption", crashByHeapCorruption},
        {"pure-call", pureCall},
        {"invalid-parameter", crashByInvalidParameter},
    };
    count = sizeof kinds / sizeof *kinds;
    return kinds;
}
