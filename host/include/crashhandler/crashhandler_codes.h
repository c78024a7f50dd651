#pragma once

/* Windows: the exception codes a crash without an exception of its own ends the host with, and
 * that its minidump records. Unhandled exceptions keep their own (0xC0000005 and the rest). */

/* abort(): STATUS_FATAL_APP_EXIT, which Microsoft's C runtime reports for it. */
#define CRASHHANDLER_CODE_ABORT 0x40000015u
/* An invalid parameter to the C runtime: STATUS_INVALID_CRUNTIME_PARAMETER, Microsoft's code. */
#define CRASHHANDLER_CODE_INVALID_PARAMETER 0xC0000417u
/* std::terminate (an uncaught C++ exception, a throw from a noexcept function) and a pure virtual
 * call have no system code: two of this library's own, in the range Windows leaves to
 * applications (the customer bit set, severity error). */
#define CRASHHANDLER_CODE_TERMINATE 0xE0434801u
#define CRASHHANDLER_CODE_PURE_CALL 0xE0434802u
