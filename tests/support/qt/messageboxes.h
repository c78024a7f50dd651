#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>

// What a message box showed, recorded by closeNextMessageBox.
struct SeenMessageBox {
    bool seen = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QAbstractButton *>::size_type buttonCount = 0;
    QString detailedText;
    // The wait's timers go with the record: one that outlived its case would write into a
    // record gone with that case's stack, and press the next case's box.
    QObject waiting;
};

// Looks for the next modal message box in 10 ms, and again every 10 ms up to attemptsLeft more
// times; records the first one into seen and presses its OK button. Returns at once: the looking
// happens in the event loop.
void closeNextMessageBox(SeenMessageBox &seen, int attemptsLeft = 200);
