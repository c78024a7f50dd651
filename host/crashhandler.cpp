// The install, for every platform: the settings resolved, checked and prepared, then handed to
// the platform's handler (platform.h).

#include "crashhandler/crashhandler.h"

#include "dumpname.h"
#include "platform.h"
#include "reporterarguments.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace crashhandler
{
namespace
{

// True while an install is running, and for good once one has succeeded.
std::atomic<bool> installing{false};

InstallResult failed(InstallFailure failure, std::string reason)
{
    InstallResult result;
    result.failure = failure;
    result.reason = std::move(reason);
    return result;
}

// Each step either fills in part of prepared or returns the failure with its cause. The platform's
// handler therefore comes last, and is reached only with a reporter and a dump folder that passed
// their checks.
InstallResult prepareAndInstall(const Settings &settings)
{
    if (settings.product.empty())
        return failed(InstallFailure::BadSettings, "no product name was given");

    Prepared prepared;
    // The cleaned name serves the default dump folder, while the reporter is given the product as
    // the caller wrote it. "A/B" becomes "A_B" here.
    prepared.safeProduct = fileNameSafe(settings.product);
    prepared.dumpKind = settings.dumpKind;
    prepared.reporterPath = settings.reporterPath;
    if (prepared.reporterPath.empty()) {
        const std::string executable = platform::executablePath();
        if (executable.empty())
            return failed(InstallFailure::ReporterMissing,
                          "the host's own executable could not be found, and with it the "
                          "reporter beside it");
        prepared.reporterPath =
            platform::joinPath(platform::folderOf(executable), platform::reporterFileName());
    }
    // These platform checks answer with an empty string when there is no problem. A path from the
    // caller is checked the same way as the derived one.
    const std::string reporterProblem = platform::checkExecutable(prepared.reporterPath);
    if (!reporterProblem.empty())
        return failed(InstallFailure::ReporterMissing,
                      "the crash reporter " + prepared.reporterPath +
                          " cannot be started: " + reporterProblem);

    prepared.dumpFolder = settings.dumpFolder;
    if (prepared.dumpFolder.empty()) {
        std::string why;
        prepared.dumpFolder = platform::defaultDumpFolder(prepared.safeProduct, why);
        if (prepared.dumpFolder.empty())
            return failed(InstallFailure::DumpFolderUnusable,
                          "there is no per-user folder for the dumps: " + why);
    }
    const std::string folderProblem = platform::makeWritableFolder(prepared.dumpFolder);
    if (!folderProblem.empty())
        return failed(InstallFailure::DumpFolderUnusable, "the dump folder " + prepared.dumpFolder +
                                                              " cannot be used: " + folderProblem);

    ReporterSettings reporter;
    reporter.product = settings.product;
    reporter.version = settings.version;
    reporter.operatingSystem = platform::operatingSystemText();
    reporter.language = settings.language;
    // Taken from prepared rather than settings, because settings.dumpFolder is empty when the
    // default was chosen and the reporter would then not learn the real folder.
    reporter.dumpFolder = prepared.dumpFolder;
    reporter.description = settings.description;
    reporter.actionsEnabled = settings.actionsEnabled;
    prepared.arguments = reporterArguments(reporter);
    return platform::installHandler(prepared);
}

// Building a std::string from a null pointer is undefined, so null becomes empty, which
// prepareAndInstall reads as not given: a default for the reporter path and dump folder, a refusal
// for the product.
std::string text(const char *value)
{
    return value ? std::string(value) : std::string();
}

} // namespace

InstallResult install(const Settings &settings)
{
    // The exchange sets the flag and reads its old value in one step, so of two threads arriving
    // together one goes on. The other is told AlreadyInstalled, even if the first attempt then
    // fails.
    if (installing.exchange(true))
        return failed(InstallFailure::AlreadyInstalled,
                      "the crash handler is already installed in this process");
    InstallResult result = prepareAndInstall(settings);
    // A failed install may be tried again, with other settings.
    if (!result)
        installing = false;
    return result;
}

} // namespace crashhandler

// The whole struct is zeroed first, so the members not named afterwards, such as reporter_path and
// dump_folder, count as not given. Actions need an explicit 1, since zero means off.
extern "C" void crashhandler_default_settings(crashhandler_settings *settings)
{
    if (!settings)
        return;
    *settings = crashhandler_settings();
    settings->product = "";
    settings->version = "";
    settings->language = "";
    settings->actions_enabled = 1;
    settings->dump_kind = CRASHHANDLER_DUMP_SMALL;
}

// The C entry: copies the settings into their C++ form and returns the failure code as an int. The
// reason goes to why, shortened to fit; a null why or a zero why_size skips it.
extern "C" int crashhandler_install(const crashhandler_settings *settings, char *why,
                                    size_t why_size)
{
    crashhandler::InstallResult result;
    if (!settings) {
        result.failure = crashhandler::InstallFailure::BadSettings;
        result.reason = "no settings were given";
    } else {
        crashhandler::Settings cpp;
        cpp.reporterPath = crashhandler::text(settings->reporter_path);
        cpp.product = crashhandler::text(settings->product);
        cpp.version = crashhandler::text(settings->version);
        cpp.language = crashhandler::text(settings->language);
        cpp.dumpFolder = crashhandler::text(settings->dump_folder);
        cpp.description = crashhandler::text(settings->description);
        cpp.actionsEnabled = settings->actions_enabled != 0;
        // A value other than CRASHHANDLER_DUMP_FULL, even an unknown one, selects the small dump.
        cpp.dumpKind = settings->dump_kind == CRASHHANDLER_DUMP_FULL
                           ? crashhandler::DumpKind::Full
                           : crashhandler::DumpKind::Small;
        result = crashhandler::install(cpp);
    }
    if (why && why_size > 0) {
        // One byte is kept for the terminator. With the reason "für" (bytes 66 C3 BC 72) and
        // why_size 3, length starts at 2, where BC continues a character, so it drops to 1 and why
        // receives "f". A reason that fits whole skips the loop.
        std::size_t length = std::min(result.reason.size(), why_size - 1);
        // Cut before a character, not inside one (a UTF-8 continuation byte is 10xxxxxx).
        while (length < result.reason.size() && length > 0 &&
               (static_cast<unsigned char>(result.reason[length]) & 0xc0) == 0x80)
            --length;
        std::memcpy(why, result.reason.data(), length);
        why[length] = '\0';
    }
    return static_cast<int>(result.failure);
}

extern "C" int crashhandler_prepare_thread(void)
{
    return crashhandler::platform::prepareThread();
}
