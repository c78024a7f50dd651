#include "uploadflow.h"

#include "threadjob.h"
#include "uploadprogressrow.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <iterator>

namespace
{

using State = UploadFlow::State;
using Event = UploadFlow::Event;

struct Transition {
    State from;
    Event event;
    State to;
};

// Every change the flow allows; any other event leaves the state as it is.
constexpr Transition transitions[] = {
    {State::Idle, Event::Start, State::Sending},
    {State::Sending, Event::ProgressDue, State::SendingWithProgress},
    {State::Sending, Event::Cancel, State::Cancelling},
    {State::SendingWithProgress, Event::Cancel, State::Cancelling},
    // Counted and stored by the server, even when Cancel came too late to stop it.
    {State::Sending, Event::Succeed, State::Sent},
    {State::SendingWithProgress, Event::Succeed, State::Sent},
    {State::Cancelling, Event::Succeed, State::Sent},
    {State::Sending, Event::Fail, State::Idle},
    {State::SendingWithProgress, Event::Fail, State::Idle},
    {State::Cancelling, Event::Fail, State::Idle},
};

enum class Control { None, Dialog, Upload, Cancel, FirstField };
enum class Row { Gone, Shown, Kept };
// Where the focus may be for a rule to move it: on the dialog itself or on no widget, on Upload,
// on Cancel, or anywhere.
enum Where : unsigned { OnDialog = 1, OnUpload = 2, OnCancel = 4, Anywhere = 8 };

// What entering a state sets.
struct Entry {
    bool uploadEnabled;
    // While the row is there.
    bool cancelEnabled;
    Row row;
    // None: the default stays where it is.
    Control defaultButton;
    // The focus goes to focusTo when it is where focusFrom says, so that it stays where the user
    // has put it meanwhile. None: it stays.
    Control focusTo;
    unsigned focusFrom;
    // 0: the timer stops.
    std::chrono::milliseconds timer;
};

constexpr std::chrono::milliseconds stopped(0);

// Indexed by State. Disabling or removing a button that has the focus would hand the focus, and
// with it the default, to the next button in the window, which may be Close: the dialog itself
// takes the focus instead, where Return and Enter press no button but the default.
constexpr Entry entries[] = {
    // Idle, after a failure or a cancel: Upload, to try again.
    {true, false, Row::Gone, Control::Upload, Control::Upload, Anywhere, stopped},
    // Sending: no sign yet; a report sent in less than a second shows nothing.
    {false, false, Row::Gone, Control::None, Control::Dialog, OnUpload, jobProgressDelay},
    // SendingWithProgress: Return and Enter now mean Cancel.
    {false, true, Row::Shown, Control::Cancel, Control::Cancel, OnDialog, jobProgressInterval},
    // Cancelling: the row stays, if it came, with Cancel disabled.
    {false, false, Row::Kept, Control::None, Control::Dialog, OnCancel, stopped},
    // Sent: Upload stays disabled for good, and stays the default, so that Return and Enter
    // press nothing; the focus goes back to where it started.
    {false, false, Row::Gone, Control::Upload, Control::FirstField, OnDialog | OnCancel, stopped},
};
static_assert(std::size(entries) == std::size_t(State::Sent) + 1, "one entry for each state");

} // namespace

UploadFlow::UploadFlow(const Controls &controls) : controls(controls), timer(new QTimer(this))
{
    // Not early, as a coarse timer may be.
    timer->setTimerType(Qt::PreciseTimer);
    timer->setObjectName(QStringLiteral("uploadProgressTimer"));
    connect(timer, &QTimer::timeout, this, [this] { tick(); });
    controls.dialog->installEventFilter(this);
}

UploadFlow::~UploadFlow() = default;

UploadFlow::State UploadFlow::next(State from, Event event)
{
    for (const Transition &transition : transitions)
        if (transition.from == from && transition.event == event)
            return transition.to;
    return from;
}

bool UploadFlow::handle(Event event)
{
    const State to = next(current, event);
    if (to == current)
        return false;
    enter(to);
    return true;
}

void UploadFlow::tick()
{
    if (current == State::SendingWithProgress)
        emit progressDue();
    else
        handle(Event::ProgressDue);
}

void UploadFlow::enter(State to)
{
    const Entry &entry = entries[int(to)];
    current = to;
    if (entry.row == Row::Shown && !row) {
        row = std::make_unique<UploadProgressRow>(controls.dialog, controls.row, controls.upload);
        connect(row->cancelButton(), &QPushButton::clicked, this,
                [this] { handle(Event::Cancel); });
        // Shows the row, before it takes the focus.
        emit progressDue();
    }
    QPushButton *cancel = row ? row->cancelButton() : nullptr;
    const auto control = [&](Control which) -> QWidget * {
        switch (which) {
        case Control::None:
            return nullptr;
        case Control::Dialog:
            return controls.dialog;
        case Control::Upload:
            return controls.upload;
        case Control::Cancel:
            return cancel;
        case Control::FirstField:
            return controls.firstField;
        }
        return nullptr;
    };

    // Enabled before the focus comes, disabled once it has gone.
    if (entry.uploadEnabled)
        controls.upload->setEnabled(true);
    if (cancel && entry.cancelEnabled)
        cancel->setEnabled(true);
    if (auto *button = qobject_cast<QPushButton *>(control(entry.defaultButton)))
        button->setDefault(true);
    // The window's focus widget, not hasFocus(): it is the one that has, or gets back, the focus
    // whether or not the window is active.
    QWidget *focus = controls.dialog->focusWidget();
    const bool focusMoves =
        (entry.focusFrom & Anywhere) ||
        ((entry.focusFrom & OnDialog) && (!focus || focus == controls.dialog)) ||
        ((entry.focusFrom & OnUpload) && focus == controls.upload) ||
        ((entry.focusFrom & OnCancel) && cancel && focus == cancel);
    if (QWidget *target = control(entry.focusTo); target && focusMoves)
        target->setFocus(Qt::OtherFocusReason);
    if (!entry.uploadEnabled)
        controls.upload->setEnabled(false);
    if (cancel && !entry.cancelEnabled)
        cancel->setEnabled(false);
    if (entry.row == Row::Gone)
        row.reset();

    if (entry.timer == stopped)
        timer->stop();
    else
        timer->start(entry.timer);
    if (to == State::Cancelling)
        emit cancelRequested();
}

bool UploadFlow::eventFilter(QObject *, QEvent *event)
{
    // Return and Enter that come to the dialog itself, from a control that does not take them
    // (the e-mail field) or with the focus on none, mean Cancel while the report is on its way.
    // A button with the focus takes them first, so Close still closes when the user has put the
    // focus there.
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    // The keys and modifiers that press a dialog's default button.
    const bool returnKey = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (!returnKey || !plain)
        return false;
    switch (current) {
    case State::Sending:
    case State::SendingWithProgress:
        handle(Event::Cancel);
        return true;
    case State::Cancelling:
        return true;
    case State::Idle:
    case State::Sent:
        break;
    }
    return false;
}
