// A test driver for the built program. On Linux it is loaded into the program with LD_PRELOAD
// (never linked into it); on Windows, which has no such loading, it is linked into a test build
// of the program (tests/windows), never into the shipped one.
//
// When the application object is created the driver reads a script of steps from the file named
// by CRASHREPORTER_DRIVER_SCRIPT and appends observations, one per line, to the file named by
// CRASHREPORTER_DRIVER_LOG. Without CRASHREPORTER_DRIVER_LOG it does nothing.
//
// Script: one step per line; blank lines and lines starting with '#' are skipped. A step is a
// command, an object name and the rest of the line as text, separated by single spaces. In the
// text, \n, \t and \\ stand for a line feed, a tab and a backslash. Objects are found by object
// name among the top-level widgets ("Dialog") and their descendants ("uploadButton").
//
// clang-format off
//   wait-shown NAME       wait until NAME is visible; logs "shown"
//   wait-text NAME TEXT   wait until NAME's text (as "read" logs it) holds TEXT
//   wait-enabled NAME     wait until NAME is enabled
//   wait-disabled NAME    wait until NAME is disabled
//   wait-gone NAME        wait until no widget is named NAME
//   wait-focus NAME       wait until NAME has its window's focus
//   wait-messagebox       wait for a visible message box; logs "messagebox" and "details"
//   close-messagebox      press the box's OK (else default, else first) button, wait until
//                         that box is gone
//   type NAME TEXT        key presses into NAME (a line feed is the Return key)
//   click NAME            a left mouse click in the middle of NAME, delivered from the event loop
//   close NAME            ask the window NAME to close, as its close control would
//   read NAME             logs "state"
//   focus NAME            logs "focus" for NAME's window
//   accessible NAME       logs "accessible", what Qt's accessibility interface gives of NAME
//   geometry NAME         logs "geometry", in screen coordinates
//   window NAME           logs "window" with the native window id of NAME's window
//   paints NAME           logs "paints" with the number of paint events NAME's window has had
//   heights NAME          logs "height" for every visible widget inside NAME
//   format NAME           logs "format" with the text format of the label NAME
//   peak                  logs "peak" with the most memory the process has held so far
//   mark TEXT             logs "mark", a point for the test to wait for
//   wait-signal NAME      wait until a file NAME exists beside the script (the test's go-ahead)
//
// Log: fields separated by tabs, texts escaped as in the script.
//   started                              the application object exists
//   shown CLASS NAME                     a window was shown (any window, while it runs)
//   messagebox ICON TITLE TEXT BUTTONS   ICON: critical, warning, information, question, none;
//                                        BUTTONS: how many buttons answer the box (a "Show
//                                        Details..." toggle is none of them)
//   details TEXT                         the box's detailed text, right after "messagebox"
//   state NAME ENABLED VISIBLE TEXT      ENABLED, VISIBLE: 0 or 1; TEXT: the widget's text
//   accessible NAME ROLE TEXT VALUE      ROLE: the QAccessible::Role's name; TEXT: the name a
//                                        screen reader reads; VALUE: the current value, if any
//   focus WIDGET DEFAULT                 the object names of the window's focus widget and of
//                                        its visible default button, empty if none
//   geometry NAME X Y WIDTH HEIGHT
//   window NAME ID
//   height NAME CLASS WIDTH HEIGHT HFW   HFW: the widget's height for its width, -1 if none
//   paints NAME COUNT
//   format NAME FORMAT                   FORMAT: plain, rich, auto or markdown
//   peak KILOBYTES                       the process's peak resident size (VmHWM)
//   removed PATH OPEN                    the program removed PATH; OPEN: 1 if it still had the
//                                        file open then (removalwatch.cpp)
//   mark TEXT
//   timeout LINE                         a wait gave up after 15 s; the script stops
//   error LINE                           unknown command or object; the script stops
//   done                                 the last step has run
// clang-format on
//
// Steps run one by one from single-shot timers, so they also run while a message box holds a
// nested event loop; a click is delivered from the event loop so that the step that made it
// returns before the slot it triggers opens such a loop.

#include "driverescaping.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaEnum>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <memory>

namespace
{

const int pollInterval = 20;
const int waitLimit = 15000;

QWidget *findWidget(const QString &name)
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->objectName() == name)
            return top;
        if (auto *found = top->findChild<QWidget *>(name))
            return found;
    }
    return nullptr;
}

QMessageBox *visibleMessageBox()
{
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(top); box && box->isVisible())
            return box;
    return nullptr;
}

QString iconName(QMessageBox::Icon icon)
{
    switch (icon) {
    case QMessageBox::Critical:
        return "critical";
    case QMessageBox::Warning:
        return "warning";
    case QMessageBox::Information:
        return "information";
    case QMessageBox::Question:
        return "question";
    default:
        return "none";
    }
}

QString textOf(QWidget *widget)
{
    if (auto *edit = qobject_cast<QLineEdit *>(widget))
        return edit->text();
    if (auto *edit = qobject_cast<QTextEdit *>(widget))
        return edit->toPlainText();
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        return button->text();
    if (auto *label = qobject_cast<QLabel *>(widget))
        return label->text();
    return widget->windowTitle();
}

// The buttons that answer a box: Qt's "Show Details..." toggle has the action role and is no
// standard button.
int answerButtonCount(QMessageBox *box)
{
    int count = 0;
    for (QAbstractButton *button : box->buttons()) {
        if (box->buttonRole(button) != QMessageBox::ActionRole ||
            box->standardButton(button) != QMessageBox::NoButton)
            ++count;
    }
    return count;
}

class Driver : public QObject
{
public:
    Driver(const QString &scriptPath, const QString &logPath)
        : log(logPath), signalFolder(QFileInfo(scriptPath).absoluteDir())
    {
        log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
        QFile script(scriptPath);
        if (!scriptPath.isEmpty() && script.open(QIODevice::ReadOnly | QIODevice::Text)) {
            for (const QString &line : QString::fromUtf8(script.readAll()).split('\n')) {
                if (!line.trimmed().isEmpty() && !line.startsWith('#'))
                    steps << line;
            }
        }
        qApp->installEventFilter(this);
        write({"started"});
        QTimer::singleShot(0, this, [this] { runStep(); });
    }

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && object->isWidgetType())
            ++paints[static_cast<QWidget *>(object)->window()];
        if (event->type() == QEvent::Show && object->isWidgetType() &&
            static_cast<QWidget *>(object)->isWindow())
            write({"shown", object->metaObject()->className(), object->objectName()});
        return false;
    }

private:
    enum class Outcome { Next, Again, Stop };

    void write(const QStringList &fields)
    {
        QStringList line;
        for (const QString &field : fields)
            line << escaped(field);
        log.write((line.join('\t') + '\n').toUtf8());
        log.flush();
    }

    void runStep()
    {
        if (next == steps.size()) {
            write({"done"});
            return;
        }
        const QString &line = steps[next];
        if (!clock.isValid())
            clock.start();
        switch (perform(line)) {
        case Outcome::Next:
            ++next;
            clock.invalidate();
            phase = 0;
            QTimer::singleShot(0, this, [this] { runStep(); });
            break;
        case Outcome::Again:
            if (clock.elapsed() > waitLimit) {
                write({"timeout", line});
                return;
            }
            QTimer::singleShot(pollInterval, this, [this] { runStep(); });
            break;
        case Outcome::Stop:
            write({"error", line});
            break;
        }
    }

    Outcome perform(const QString &line)
    {
        const QString command = line.section(' ', 0, 0);
        const QString name = line.section(' ', 1, 1);
        const QString text = unescaped(line.section(' ', 2));

        if (command == "wait-messagebox") {
            QMessageBox *box = visibleMessageBox();
            if (!box)
                return Outcome::Again;
            write({"messagebox", iconName(box->icon()), box->windowTitle(), box->text(),
                   QString::number(answerButtonCount(box))});
            write({"details", box->detailedText()});
            return Outcome::Next;
        }
        if (command == "close-messagebox") {
            // Gone is the box it pressed: another may take its place at once.
            if (phase == 1)
                return closing && closing->isVisible() ? Outcome::Again : Outcome::Next;
            QMessageBox *box = visibleMessageBox();
            if (!box)
                return Outcome::Again;
            QAbstractButton *button = box->button(QMessageBox::Ok);
            if (!button)
                button = box->defaultButton();
            if (!button && !box->buttons().isEmpty())
                button = box->buttons().first();
            if (!button)
                return Outcome::Stop;
            QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
            closing = box;
            phase = 1;
            return Outcome::Again;
        }
        if (command == "mark") {
            write({"mark", unescaped(line.section(' ', 1))});
            return Outcome::Next;
        }
        if (command == "wait-signal")
            return signalFolder.exists(name) ? Outcome::Next : Outcome::Again;
        if (command == "peak") {
            QFile status(QStringLiteral("/proc/self/status"));
            status.open(QIODevice::ReadOnly | QIODevice::Text);
            for (const QByteArray &entry : status.readAll().split('\n')) {
                if (entry.startsWith("VmHWM:"))
                    write(
                        {"peak", QString::fromLatin1(entry.mid(6).trimmed().split(' ').value(0))});
            }
            return Outcome::Next;
        }

        QWidget *widget = findWidget(name);
        if (command == "wait-shown")
            return widget && widget->isVisible() ? Outcome::Next : Outcome::Again;
        if (command == "wait-disabled")
            return widget && !widget->isEnabled() ? Outcome::Next : Outcome::Again;
        if (command == "wait-gone")
            return widget ? Outcome::Again : Outcome::Next;
        if (command == "wait-focus")
            return widget && widget->window()->focusWidget() == widget ? Outcome::Next
                                                                       : Outcome::Again;
        if (command == "wait-enabled")
            return widget && widget->isEnabled() ? Outcome::Next : Outcome::Again;
        if (command == "wait-text")
            return widget && textOf(widget).contains(text) ? Outcome::Next : Outcome::Again;
        if (!widget)
            return Outcome::Stop;
        if (command == "type") {
            const QStringList pieces = text.split('\n');
            for (int i = 0; i < pieces.size(); ++i) {
                if (i > 0)
                    QTest::keyClick(widget, Qt::Key_Return);
                QTest::keyClicks(widget, pieces[i]);
            }
        } else if (command == "click") {
            QPointer<QWidget> target(widget);
            QTimer::singleShot(0, [target] {
                if (target)
                    QTest::mouseClick(target, Qt::LeftButton);
            });
        } else if (command == "close") {
            QMetaObject::invokeMethod(widget, "close", Qt::QueuedConnection);
        } else if (command == "focus") {
            // The window's focus widget: the one that has the focus while the window is
            // active, and gets it back when it is activated again.
            QWidget *window = widget->window();
            QWidget *focus = window->focusWidget();
            QString defaultButton;
            for (QPushButton *button : window->findChildren<QPushButton *>())
                if (button->isDefault() && button->isVisible())
                    defaultButton = button->objectName();
            write({"focus", focus ? focus->objectName() : QString(), defaultButton});
        } else if (command == "accessible") {
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
            if (!accessible)
                return Outcome::Stop;
            QAccessibleValueInterface *value = accessible->valueInterface();
            const char *role =
                QMetaEnum::fromType<QAccessible::Role>().valueToKey(accessible->role());
            write({"accessible", name, QString::fromLatin1(role),
                   accessible->text(QAccessible::Name),
                   value ? value->currentValue().toString() : QString()});
        } else if (command == "read") {
            write({"state", name, QString::number(widget->isEnabled()),
                   QString::number(widget->isVisible()), textOf(widget)});
        } else if (command == "geometry") {
            const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
            write({"geometry", name, QString::number(origin.x()), QString::number(origin.y()),
                   QString::number(widget->width()), QString::number(widget->height())});
        } else if (command == "paints") {
            write({"paints", name, QString::number(paints.value(widget->window()))});
        } else if (command == "heights") {
            for (QWidget *inside : widget->findChildren<QWidget *>()) {
                if (inside->isVisible())
                    write({"height", inside->objectName(), inside->metaObject()->className(),
                           QString::number(inside->width()), QString::number(inside->height()),
                           QString::number(inside->heightForWidth(inside->width()))});
            }
        } else if (command == "format") {
            auto *label = qobject_cast<QLabel *>(widget);
            if (!label)
                return Outcome::Stop;
            const char *formats[] = {"plain", "rich", "auto", "markdown"};
            write({"format", name, formats[std::min(int(label->textFormat()), 3)]});
        } else if (command == "window") {
            write({"window", name, QString::number(widget->window()->winId())});
        } else {
            return Outcome::Stop;
        }
        return Outcome::Next;
    }

    QFile log;
    QDir signalFolder;
    QStringList steps;
    int next = 0;
    int phase = 0;
    QElapsedTimer clock;
    QHash<const QWidget *, int> paints;
    QPointer<QMessageBox> closing;
};

void startDriver()
{
    const QString logPath = qEnvironmentVariable("CRASHREPORTER_DRIVER_LOG");
    if (logPath.isEmpty())
        return;
    auto *driver = new Driver(qEnvironmentVariable("CRASHREPORTER_DRIVER_SCRIPT"), logPath);
    // Gone with the application object, before any widget library state is torn down.
    driver->setParent(QCoreApplication::instance());
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startDriver)
