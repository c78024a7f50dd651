// The crash kinds only Windows has: a pure virtual call and an invalid parameter to the C
// runtime. Each in a function of its own that the debuggers name.

#include "crashkinds.h"

#include <cerrno>
#include <cstdlib>

namespace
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
    (void)shape->name();
}

void pureCall()
{
    Square square;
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

} // namespace

const CrashKind platformCrashKinds[] = {
    {"pure-call", pureCall},
    {"invalid-parameter", crashByInvalidParameter},
};
const std::size_t platformCrashKindCount = sizeof platformCrashKinds / sizeof *platformCrashKinds;
