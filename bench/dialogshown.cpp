// Preloaded (LD_PRELOAD) into crashreporter for the crash-to-dialog benchmark: when the first
// top-level window has been exposed, it appends "shown SECONDS" (CLOCK_MONOTONIC, which every
// process shares) to the file BENCH_SHOWN names, and closes the window.
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <time.h>

namespace
{

class ShownStamp : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (done || event->type() != QEvent::Expose)
            return false;
        auto *window = qobject_cast<QWindow *>(watched);
        if (!window || !window->isExposed())
            return false;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->windowHandle() != window)
                continue;
            done = true;
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            QFile stamp(qEnvironmentVariable("BENCH_SHOWN"));
            if (stamp.open(QIODevice::Append))
                stamp.write(QByteArray("shown ") +
                            QByteArray::number(now.tv_sec + now.tv_nsec / 1e9, 'f', 6) + "\n");
            QTimer::singleShot(0, widget, [widget] { widget->close(); });
            break;
        }
        return false;
    }

private:
    bool done = false;
};

void installStamp()
{
    QCoreApplication::instance()->installEventFilter(new ShownStamp(QCoreApplication::instance()));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installStamp)
