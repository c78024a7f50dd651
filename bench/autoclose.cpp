// Preloaded into a Qt program (LD_PRELOAD) for the benchmarks. As soon as the first top-level
// window has been exposed on screen, and after the paint that the exposure triggers, it closes
// that window, as a user clicking its close control would: the start-up figure.
//
// With BENCH_CLICK naming a button, it first clicks that button and answers the message box
// that follows with OK, and writes the process's peak resident size before the click and after
// it and the GUI thread's longest stall meanwhile ("idle_hwm_kib N peak_hwm_kib M
// longest_stall_ms S") to the file named by BENCH_REPORT: the upload figures.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <memory>

namespace
{

long residentPeakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// The upload runs on a thread of its own and ends in a message box. A 10 ms timer on the GUI
// thread answers the box, and the longest gap between its ticks is the GUI thread's longest
// stall meanwhile. Then the figures are written and the window is closed.
void clickAndMeasure(QWidget *window, const QString &buttonName)
{
    const long idle = residentPeakKiB();
    auto *answerer = new QTimer(window);
    struct Ticks {
        QElapsedTimer clock;
        qint64 longestGap = 0;
    };
    const auto ticks = std::make_shared<Ticks>();
    QObject::connect(answerer, &QTimer::timeout, window, [=] {
        ticks->longestGap = std::max(ticks->longestGap, ticks->clock.restart());
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        answerer->stop();
        box->accept();
        const long peak = residentPeakKiB();
        QFile report(qEnvironmentVariable("BENCH_REPORT"));
        if (report.open(QIODevice::WriteOnly))
            report.write(QStringLiteral("idle_hwm_kib %1 peak_hwm_kib %2 longest_stall_ms %3\n")
                             .arg(idle)
                             .arg(peak)
                             .arg(ticks->longestGap)
                             .toUtf8());
        QTimer::singleShot(0, window, [window] { window->close(); });
    });
    ticks->clock.start();
    answerer->start(10);
    if (auto *button = window->findChild<QAbstractButton *>(buttonName))
        button->click();
}

class ExposeCloser : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (closing || event->type() != QEvent::Expose)
            return false;
        auto *window = qobject_cast<QWindow *>(watched);
        if (!window || !window->isExposed())
            return false;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->windowHandle() == window) {
                closing = true;
                QTimer::singleShot(0, widget, [widget] {
                    const QString button = qEnvironmentVariable("BENCH_CLICK");
                    if (button.isEmpty())
                        widget->close();
                    else
                        clickAndMeasure(widget, button);
                });
                break;
            }
        }
        return false;
    }

private:
    bool closing = false;
};

void installCloser()
{
    QCoreApplication::instance()->installEventFilter(
        new ExposeCloser(QCoreApplication::instance()));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installCloser)
