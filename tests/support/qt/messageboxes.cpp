/*
 * Polls for a modal message box with a single-shot timer that re-arms itself, so that a box whose
 * exec() blocks the caller is still found, recorded and closed.
 */
#include "messageboxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>

void closeNextMessageBox(SeenMessageBox &seen, int attemptsLeft)
{
    QTimer::singleShot(10, &seen.waiting, [&seen, attemptsLeft] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            // With the default of 200, the last look comes about 2 s after the call.
            if (attemptsLeft > 0)
                closeNextMessageBox(seen, attemptsLeft - 1);
            return;
        }
        seen.seen = true;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.buttonCount = box->buttons().size();
        seen.detailedText = box->detailedText();
        box->button(QMessageBox::Ok)->click();
    });
}
