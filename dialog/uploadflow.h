#pragma once

#include <QObject>

#include <memory>

class QHBoxLayout;
class QPushButton;
class QTimer;
class QWidget;
class UploadProgressRow;

// Where the report's upload is, and what the dialog's controls show of it. Every change of
// state goes through handle(): the allowed transitions are one table, and entering a state sets
// what that state says of Upload, Cancel, the progress row, the focus, the default button and the
// progress timer. The flow knows nothing of the upload itself: the controller feeds it events and
// answers its signals.
class UploadFlow : public QObject
{
    Q_OBJECT

public:
    // Not sent yet, or the last try failed or was cancelled (Idle); on its way, for less than a
    // second and so without a sign of it (Sending), then with its progress shown
    // (SendingWithProgress); on its way with a cancel asked for (Cancelling); accepted by the
    // server (Sent), after which it is never sent again.
    enum class State { Idle, Sending, SendingWithProgress, Cancelling, Sent };
    // Start: the user asked to send. ProgressDue: the progress timer ran out. Cancel: Cancel,
    // Return or Enter while sending, or the window closed. Succeed and Fail: the upload ended.
    enum class Event { Start, ProgressDue, Cancel, Succeed, Fail };

    // The controls the flow governs; they belong to the dialog.
    struct Controls {
        QWidget *dialog;
        // The button row, which holds upload; the progress row goes right after it.
        QHBoxLayout *row;
        QPushButton *upload;
        // Where the focus goes back to after a success.
        QWidget *firstField;
    };

    // Watches the dialog's Return and Enter keys.
    explicit UploadFlow(const Controls &controls);
    ~UploadFlow() override;
    UploadFlow(const UploadFlow &) = delete;
    UploadFlow &operator=(const UploadFlow &) = delete;

    // The state that the event leads to from `from`, or `from` itself when the event means
    // nothing there.
    static State next(State from, Event event);

    State state() const { return current; }
    // Moves to next(state(), event) and sets what the new state sets; true when the state
    // changed.
    bool handle(Event event);

    // While the progress shows; otherwise null.
    UploadProgressRow *progressRow() const { return row.get(); }

signals:
    // The progress row is there and its figures are due: when it comes, then at every tick.
    void progressDue();
    // The upload is to stop (entering Cancelling).
    void cancelRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void enter(State next);
    void tick();

    const Controls controls;
    State current = State::Idle;
    // Waits a second from the start, then refreshes the progress shown.
    QTimer *timer;
    std::unique_ptr<UploadProgressRow> row;
};
