// Preloaded into a Qt program (LD_PRELOAD) for the benchmarks. As soon as the first top-level
// window has been exposed on screen, and after the paint that the exposure triggers, it closes
// that window, as a user clicking its close control would: the start-up figure.
//
// With BENCH_CLICK naming a button, it first clicks that button and answers the message box
// that follows with OK, and writes the process's peak resident size before the click and after
// it ("idle_hwm_kib N peak_hwm_kib M") to the file named by BENCH_REPORT: the upload figure.
#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <QWindow>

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

void clickAndMeasure(QWidget *window, const QString &buttonName)
{
    const long idle = residentPeakKiB();
    // The click runs the whole upload and then the message box's own event loop, where this
    // timer answers the box.
    auto *answerer = new QTimer(window);
    QObject::connect(answerer, &QTimer::timeout, [] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            box->accept();
    });
    answerer->start(10);
    if (auto *button = window->findChild<QAbstractButton *>(buttonName))
        button->click();
    answerer->stop();
    const long peak = residentPeakKiB();
    QFile report(qEnvironmentVariable("BENCH_REPORT"));
    if (report.open(QIODevice::WriteOnly))
        report.write(
            QStringLiteral("idle_hwm_kib %1 peak_hwm_kib %2\n").arg(idle).arg(peak).toUtf8());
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
                    if (!button.isEmpty())
                        clickAndMeasure(widget, button);
                    widget->close();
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
