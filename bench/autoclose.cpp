// Preloaded into a Qt program (LD_PRELOAD) to time its start-up: as soon as the first top-level
// window has been exposed on screen, and after the paint that the exposure triggers, it closes
// that window, as a user clicking its close control would.
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

class ExposeCloser : public QObject {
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
                QTimer::singleShot(0, widget, &QWidget::close);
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
    QCoreApplication::instance()->installEventFilter(new ExposeCloser(QCoreApplication::instance()));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installCloser)
