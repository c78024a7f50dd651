// The part of the end-to-end harness that both platforms share: real input on the X display that
// shows the program's windows (the program's own on Linux, Wine's under Wine).

#include "programrun.h"

#include <QTest>

QString ProgramRun::programPath(Build build)
{
    switch (build) {
    case Build::Shipped:
        return QStringLiteral(CRASHREPORTER_EXECUTABLE);
    case Build::Test:
        return QStringLiteral(TEST_CRASHREPORTER_EXECUTABLE);
    case Build::QueryPath:
        return QStringLiteral(QUERYPATH_CRASHREPORTER_EXECUTABLE);
    case Build::Compressed:
        return QStringLiteral(COMPRESSED_CRASHREPORTER_EXECUTABLE);
    }
    return QString();
}

bool ProgramRun::click(const QStringList &geometry) const
{
    if (geometry.size() < 6)
        return false;
    const int x = geometry[2].toInt() + geometry[4].toInt() / 2;
    const int y = geometry[3].toInt() + geometry[5].toInt() / 2;
    // Not --sync: xdotool would wait for a move when the pointer is already there. The server
    // takes the move before the click anyway.
    return xdotool({"mousemove", QString::number(x), QString::number(y), "click", "1"});
}

bool ProgramRun::closeWindow(const QString &way, const QString &window,
                             const QStringList &closeButton) const
{
    if (way == "button")
        return click(closeButton);
    if (way == "escape") {
        // No window manager gives the window the focus; the X server's focus decides which
        // window the key goes to.
        const QString shown = xWindow(window);
        return !shown.isEmpty() && xdotool({"windowfocus", "--sync", shown, "key", "Escape"});
    }
    return way == "request" && requestClose(window);
}

void ProgramRun::showDriverLogOnFailure() const
{
    if (!QTest::currentTestFailed())
        return;
    QStringList lines;
    for (const QStringList &fields : observations())
        lines << fields.join(' ');
    qWarning("the driver's log: %s", qPrintable(lines.isEmpty() ? "(empty)" : lines.join(" | ")));
}
