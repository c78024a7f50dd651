// The upload flow on the dialog's own form, without an upload: each state reached by its events,
// then one more event, and what the controls show after it.

#include "dialogform.h"
#include "uploadflow.h"
#include "uploadprogressrow.h"

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>

using State = UploadFlow::State;
using Event = UploadFlow::Event;

// Runs the flow against a real form and checks it from outside, through what the widgets, the
// timer and the signals show. A fixture builds the form, puts the flow over it and takes the
// controller's part by answering its two signals. The table-driven test replays a row's path of
// steps, hands over one last event and compares all that can be observed with the row. The other
// test fires the flow's timer by hand, so that neither waits out the real second. The metatype
// declarations let the two enums travel as table columns, and have to stand outside any namespace.
Q_DECLARE_METATYPE(State)
Q_DECLARE_METATYPE(Event)

namespace
{

// Compared in place of the enum values: QCOMPARE compares two C strings by their text and prints
// both on a failure, so the log names the states instead of giving numbers.
const char *stateName(State state)
{
    // No default label, so that a compiler which checks switches over enums can point out a state
    // added later. The "?" below is only reached by a value that is none of the enumerators.
    switch (state) {
    case State::Idle:
        return "Idle";
    case State::Sending:
        return "Sending";
    case State::SendingWithProgress:
        return "SendingWithProgress";
    case State::Cancelling:
        return "Cancelling";
    case State::Sent:
        return "Sent";
    }
    return "?";
}

// Builds the tags of the rows made in loops, such as "Idle, Cancel". Each event needs a text of
// its own here, or two of those rows could not be told apart in the log.
const char *eventName(Event event)
{
    switch (event) {
    case Event::Start:
        return "Start";
    case Event::ProgressDue:
        return "ProgressDue";
    case Event::Cancel:
        return "Cancel";
    case Event::Succeed:
        return "Succeed";
    case Event::Fail:
        return "Fail";
    }
    return "?";
}

// The dialog's form with the flow over it, wired as the controller wires it: the figures shown
// when they are due, the cancels counted.
struct Fixture {
    // The order matters: setupUi() creates the widgets whose pointers the flow is then given, and
    // the signals are connected before any event is handled.
    Fixture()
    {
        form.setupUi(&dialog);
        flow = std::make_unique<UploadFlow>(UploadFlow::Controls{
            &dialog, form.horizontalLayout, form.uploadButton, form.lineEditEmail});
        // Uses the row without a check, so the flow has to create it before it emits
        // progressDue(). The figures 1 of 2 are arbitrary; figuresShown counts how often they were
        // asked for.
        QObject::connect(flow.get(), &UploadFlow::progressDue, [this] {
            ++figuresShown;
            flow->progressRow()->show(1, 2);
        });
        QObject::connect(flow.get(), &UploadFlow::cancelRequested, [this] { ++cancels; });
        // As the controller leaves it.
        form.pushButtonDelete->setVisible(false);
        // The starting point of each path. Rows with an empty path, or whose path never moves the
        // focus, expect "lineEditEmail" because of this line.
        form.lineEditEmail->setFocus(Qt::OtherFocusReason);
        dialog.show();
    }

    // A button counts only if it is both visible and enabled, so the hidden Delete button is not
    // listed. The names are sorted because findChildren() follows the object tree, where the
    // Cancel button comes and goes; expected lists must be in alphabetical order too.
    QStringList enabledButtons() const
    {
        QStringList names;
        for (QPushButton *button : dialog.findChildren<QPushButton *>())
            if (button->isVisible() && button->isEnabled())
                names << button->objectName();
        names.sort();
        return names;
    }
    // Joins the names of all visible default buttons. Two at once would give "cancelUploadButton
    // uploadButton", which equals no expected value, and none would give an empty string.
    QString defaultButton() const
    {
        QStringList names;
        for (QPushButton *button : dialog.findChildren<QPushButton *>())
            if (button->isVisible() && button->isDefault())
                names << button->objectName();
        return names.join(' ');
    }
    // Asks the dialog for its own focus widget, which may be the dialog itself: that is the
    // "Dialog" in the table. Empty when nothing has the focus.
    QString focus() const
    {
        return dialog.focusWidget() ? dialog.focusWidget()->objectName() : QString();
    }
    // The timer's interval while it runs, 0 when stopped.
    int timer() const
    {
        // Found by object name among the flow's children. A missing timer also gives 0, just like
        // a stopped one, so timerTicks() checks separately that it exists.
        auto *timer = flow->findChild<QTimer *>("uploadProgressTimer");
        return timer && timer->isActive() ? timer->interval() : 0;
    }
    // A step of a path: an event's name, or "@" and the object name that takes the focus.
    void step(const QString &word)
    {
        if (word.startsWith('@')) {
            const QString name = word.mid(1);
            // findChild() looks only below the dialog, so the dialog's own name is compared first.
            QWidget *widget =
                name == dialog.objectName() ? &dialog : dialog.findChild<QWidget *>(name);
            QVERIFY2(widget, qPrintable(name));
            widget->setFocus(Qt::OtherFocusReason);
            // A disabled widget does not take the focus. Without this check a path such as start,
            // then "@uploadButton", would go on with the focus somewhere else.
            QCOMPARE(focus(), name);
            return;
        }
        static const QMap<QString, Event> events = {{"start", Event::Start},
                                                    {"progress", Event::ProgressDue},
                                                    {"cancel", Event::Cancel},
                                                    {"succeed", Event::Succeed},
                                                    {"fail", Event::Fail}};
        // QMap::value() returns a value-initialised Event for an unknown key, so a misspelt step
        // would otherwise be handled as an event nobody asked for.
        QVERIFY2(events.contains(word), qPrintable(word));
        flow->handle(events.value(word));
    }

    QDialog dialog;
    DialogForm form;
    // Declared after the dialog and the form, so it is destroyed before them, while the widgets it
    // was given still exist.
    std::unique_ptr<UploadFlow> flow;
    int figuresShown = 0;
    int cancels = 0;
};

} // namespace

class TestUploadFlow : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs this with transitions() by the "_data" suffix, and runs that function once for
    // each row.
    void transitions_data();
    void transitions();
    void timerTicks();
};

void TestUploadFlow::transitions_data()
{
    // Each row streams its values in the order of these columns, and QFETCH finds them by name and
    // type. A new column needs a value at the same place in every row.
    QTest::addColumn<QStringList>("path"); // from Idle, with the focus in the e-mail field
    QTest::addColumn<Event>("event");
    QTest::addColumn<State>("state");
    QTest::addColumn<QStringList>("enabled"); // the visible enabled buttons
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QString>("defaultButton");
    QTest::addColumn<bool>("row");    // the progress row there
    QTest::addColumn<int>("timer");   // its interval, 0: stopped
    QTest::addColumn<int>("cancels"); // cancelRequested() emitted by the event

    // Close is in all three lists: no state or event may disable it.
    const QStringList close = {"pushButtonClose"};
    const QStringList uploadClose = {"pushButtonClose", "uploadButton"};
    const QStringList cancelClose = {"cancelUploadButton", "pushButtonClose"};
    const QString email = "lineEditEmail";
    const QString upload = "uploadButton";
    const QString cancel = "cancelUploadButton";
    // A click on Upload gives it the focus first.
    const QStringList sending = {"@uploadButton", "start"};
    // Paths build on each other: this one is "@uploadButton", "start", "progress", and the next
    // adds "cancel" to it.
    const QStringList showing = sending + QStringList{"progress"};
    const QStringList cancelling = showing + QStringList{"cancel"};
    // Cancelled before the progress was due, so there is no row, and Upload is still the default
    // button.
    const QStringList cancellingEarly = sending + QStringList{"cancel"};
    const QStringList sent = showing + QStringList{"succeed"};
    const QStringList failed = showing + QStringList{"fail"};

    // Returns a pointer because a lambda without a declared return type would return QTestData by
    // value, and that cannot be copied. Hence the star before each call.
    const auto row = [](const char *tag) { return &QTest::newRow(tag); };

    // Idle: only Start means something.
    *row("Idle, Start, focus in the e-mail field")
        << QStringList{} << Event::Start << State::Sending << close << email << upload << false
        << 1000 << 0;
    *row("Idle, Start, focus on Upload")
        << QStringList{"@uploadButton"} << Event::Start << State::Sending << close << "Dialog"
        << upload << false << 1000 << 0;
    // Events that mean nothing here must leave everything as it was: both buttons enabled, no row,
    // the timer stopped and no cancel emitted.
    for (const Event event : {Event::ProgressDue, Event::Cancel, Event::Succeed, Event::Fail})
        *row(qPrintable(QStringLiteral("Idle, %1").arg(eventName(event))))
            << QStringList{} << event << State::Idle << uploadClose << email << upload << false << 0
            << 0;

    // Sending: no sign of it yet; Return and Enter go to the dialog, Upload stays the default.
    *row("Sending, ProgressDue, focus on the dialog")
        << sending << Event::ProgressDue << State::SendingWithProgress << cancelClose << cancel
        << cancel << true << 100 << 0;
    *row("Sending, ProgressDue, focus in the e-mail field")
        << QStringList{"start"} << Event::ProgressDue << State::SendingWithProgress << cancelClose
        << email << cancel << true << 100 << 0;
    *row("Sending, Cancel") << sending << Event::Cancel << State::Cancelling << close << "Dialog"
                            << upload << false << 0 << 1;
    *row("Sending, Succeed") << sending << Event::Succeed << State::Sent << close << email << upload
                             << false << 0 << 0;
    *row("Sending, Fail") << sending << Event::Fail << State::Idle << uploadClose << upload
                          << upload << false << 0 << 0;
    *row("Sending, Start") << sending << Event::Start << State::Sending << close << "Dialog"
                           << upload << false << 1000 << 0;

    // SendingWithProgress: Cancel is the default, and has the focus unless the user put it
    // elsewhere.
    *row("SendingWithProgress, ProgressDue")
        << showing << Event::ProgressDue << State::SendingWithProgress << cancelClose << cancel
        << cancel << true << 100 << 0;
    *row("SendingWithProgress, Start") << showing << Event::Start << State::SendingWithProgress
                                       << cancelClose << cancel << cancel << true << 100 << 0;
    *row("SendingWithProgress, Cancel") << showing << Event::Cancel << State::Cancelling << close
                                        << "Dialog" << cancel << true << 0 << 1;
    *row("SendingWithProgress, Cancel, focus in the e-mail field")
        << showing + QStringList{"@lineEditEmail"} << Event::Cancel << State::Cancelling << close
        << email << cancel << true << 0 << 1;
    *row("SendingWithProgress, Succeed")
        << showing << Event::Succeed << State::Sent << close << email << upload << false << 0 << 0;
    *row("SendingWithProgress, Succeed, focus on Close")
        << showing + QStringList{"@pushButtonClose"} << Event::Succeed << State::Sent << close
        << "pushButtonClose" << upload << false << 0 << 0;
    *row("SendingWithProgress, Fail") << showing << Event::Fail << State::Idle << uploadClose
                                      << upload << upload << false << 0 << 0;
    *row("SendingWithProgress, Fail, focus on Close")
        << showing + QStringList{"@pushButtonClose"} << Event::Fail << State::Idle << uploadClose
        << upload << upload << false << 0 << 0;

    // Cancelling: only the end of the upload means something.
    *row("Cancelling, Cancel") << cancelling << Event::Cancel << State::Cancelling << close
                               << "Dialog" << cancel << true << 0 << 0;
    *row("Cancelling, Start") << cancelling << Event::Start << State::Cancelling << close
                              << "Dialog" << cancel << true << 0 << 0;
    *row("Cancelling, ProgressDue") << cancelling << Event::ProgressDue << State::Cancelling
                                    << close << "Dialog" << cancel << true << 0 << 0;
    *row("Cancelling, Fail") << cancelling << Event::Fail << State::Idle << uploadClose << upload
                             << upload << false << 0 << 0;
    // Too late: the server had it.
    *row("Cancelling, Succeed") << cancelling << Event::Succeed << State::Sent << close << email
                                << upload << false << 0 << 0;
    *row("Cancelling before the progress, ProgressDue")
        << cancellingEarly << Event::ProgressDue << State::Cancelling << close << "Dialog" << upload
        << false << 0 << 0;
    *row("Cancelling before the progress, Fail")
        << cancellingEarly << Event::Fail << State::Idle << uploadClose << upload << upload << false
        << 0 << 0;

    // Sent: never sent again; Upload stays disabled and the default.
    for (const Event event :
         {Event::Start, Event::ProgressDue, Event::Cancel, Event::Succeed, Event::Fail})
        *row(qPrintable(QStringLiteral("Sent, %1").arg(eventName(event))))
            << sent << event << State::Sent << close << email << upload << false << 0 << 0;

    // Idle again after a failure: as at the start, with the focus on Upload.
    *row("Idle after a failure, Start") << failed << Event::Start << State::Sending << close
                                        << "Dialog" << upload << false << 1000 << 0;
}

void TestUploadFlow::transitions()
{
    QFETCH(QStringList, path);
    QFETCH(Event, event);
    QFETCH(State, state);
    QFETCH(QStringList, enabled);
    QFETCH(QString, focus);
    QFETCH(QString, defaultButton);
    QFETCH(bool, row);
    QFETCH(int, timer);
    QFETCH(int, cancels);

    // Built anew for each row, so nothing carries over from the row before.
    Fixture fixture;
    // Qt delivers focus events only within the active window, and the paths move the focus.
    QVERIFY(QTest::qWaitForWindowActive(&fixture.dialog));
    for (const QString &word : path) {
        fixture.step(word);
        // A failed check inside step() returns from step() only. Without this test the remaining
        // steps would run on a path already broken.
        if (QTest::currentTestFailed())
            return;
    }
    // Taken after the path, so that only the last event is measured. For "Cancelling, Cancel" the
    // path has already counted one cancel; the second adds none, and 1 - 1 gives the expected 0.
    const State before = fixture.flow->state();
    const int cancelsBefore = fixture.cancels;
    // handle() reports whether the state changed. For "Sending, Start" the state stays Sending, so
    // it has to return false.
    QCOMPARE(fixture.flow->handle(event), state != before);
    // The bare transition function must agree with the flow. It is given the state saved above,
    // since handle() has already moved the flow on.
    QCOMPARE(UploadFlow::next(before, event), state);

    QCOMPARE(stateName(fixture.flow->state()), stateName(state));
    QCOMPARE(fixture.enabledButtons(), enabled);
    QCOMPARE(fixture.focus(), focus);
    QCOMPARE(fixture.defaultButton(), defaultButton);
    QCOMPARE(fixture.flow->progressRow() != nullptr, row);
    // findChild() finds hidden widgets too, so where no row is expected the Cancel button must be
    // gone, not just hidden.
    QCOMPARE(fixture.dialog.findChild<QPushButton *>("cancelUploadButton") != nullptr, row);
    QCOMPARE(fixture.timer(), timer);
    QCOMPARE(fixture.cancels - cancelsBefore, cancels);
}

// The timer brings the progress a second after the start, then its figures at every tick, in
// the same row.
void TestUploadFlow::timerTicks()
{
    Fixture fixture;
    fixture.flow->handle(Event::Start);
    auto *timer = fixture.flow->findChild<QTimer *>("uploadProgressTimer");
    QVERIFY(timer);
    // A coarse timer may be about 5% off, so 1000 ms could end after 950 and show the progress
    // before the second is over.
    QCOMPARE(timer->timerType(), Qt::PreciseTimer);
    QCOMPARE(fixture.timer(), 1000);
    // Invoked by name, since timeout() is a private signal. In the same thread the call is direct:
    // its slots have run by the time it returns.
    QVERIFY(QMetaObject::invokeMethod(timer, "timeout"));
    QCOMPARE(stateName(fixture.flow->state()), stateName(State::SendingWithProgress));
    QCOMPARE(fixture.figuresShown, 1);
    UploadProgressRow *row = fixture.flow->progressRow();
    QVERIFY(row);
    // The same timer goes on at the shorter interval, once the wait of 1000 ms is over.
    QCOMPARE(fixture.timer(), 100);
    QVERIFY(QMetaObject::invokeMethod(timer, "timeout"));
    QCOMPARE(fixture.figuresShown, 2);
    // The same pointer shows that a tick updates the row instead of building another.
    QCOMPARE(fixture.flow->progressRow(), row);
    // Cancel stops it: nothing more is shown of an upload on its way out.
    row->cancelButton()->click();
    QCOMPARE(stateName(fixture.flow->state()), stateName(State::Cancelling));
    // The button was wired by the flow itself; the fixture only counts the signal that comes out.
    QCOMPARE(fixture.cancels, 1);
    QCOMPARE(fixture.timer(), 0);
}

QTEST_MAIN(TestUploadFlow)
#include "tst_uploadflow.moc"
