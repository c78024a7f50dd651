#pragma once

// Real keys pressed on the running program: where the focus is, which keys, and what follows.
// Run for both platforms by tests/endtoend (tst_endtoend keys), on Linux on Xvfb and for the
// Windows program under Wine. A case runs the program with keyCaseScript, against a scripted
// server on loopback when it names a scenario:
//
//     start the program; wait for the mark "ready"; checkBeforeKeys;
//     press the case's keys on the program's window; signal "pressed";
//     checkAfterKeys (while the window is open); signal "end"; the script closes the window.
//
// A case whose keys close the window gets no "pressed": the program ends by itself.

#include "driverchannel.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

struct KeyCase {
    QString name;               // a QTest data tag
    QStringList scenario;       // the scripted server's default scenario; empty: no server needed
    QStringList setup;          // driver steps that put the focus in place
    QString focus;              // the focus widget before the keys; empty: not checked
    QString defaultButton;      // the visible default button before the keys; empty: not checked
    QStringList keys;           // key names as xdotool takes them, pressed one after another
    QStringList effect;         // driver steps that wait for what the keys do
    bool stillOpen;             // the window is still open after the keys, and so the dump is there
    int requests;               // uploads the server has seen by then
    QString focusAfter;         // the focus widget then
    QString defaultAfter = {};  // the visible default button then; empty: not checked
    int requestsBeforeKeys = 0; // uploads the server has seen before the keys are pressed
};

Q_DECLARE_METATYPE(KeyCase)

// Every case.
QList<KeyCase> keyCases();
// Arguments 7 and 8: the description the program starts with, and the actions enabled.
extern const char keyCaseDescription[];
QStringList keyCaseScript(const KeyCase &keyCase);

// QTest checks; the caller stops when QTest::currentTestFailed(). requestLog: the server's
// request log; dump: the report file.
void checkBeforeKeys(const KeyCase &keyCase, const DriverChannel &driver,
                     const QString &requestLog);
// For a case whose window stays open.
void checkAfterKeys(const KeyCase &keyCase, const DriverChannel &driver, const QString &requestLog,
                    const QString &dump);
