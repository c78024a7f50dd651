#pragma once

// Real keys pressed on the running program: where the focus is, which keys, and what follows.
// Run for both platforms by tests/endtoend (tst_endtoend keys), on Linux on Xvfb and for the
// Windows program under Wine. A case runs the program with keyCaseScript, against a scripted
// server on loopback when it names a scenario:
//
//     start the program; wait for the mark "ready"; checkBeforeKeys;
//     press the case's keys on the program's window; signal "pressed";
//     checkAfterKeys (while the window is open); signal "end"; the script closes the window.

#include "driverchannel.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

struct KeyCase {
    QString name;          // a QTest data tag
    QStringList scenario;  // the scripted server's default scenario; empty: no server needed
    QStringList setup;     // driver steps that put the focus in place
    QString focus;         // the focus widget before the keys; empty: not checked
    QString defaultButton; // the visible default button before the keys; empty: not checked
    QStringList keys;      // key names as xdotool takes them, pressed one after another
    QStringList effect;    // driver steps that wait for what the keys do
    bool stillOpen;        // the window is still open after the keys, and so the dump is there
    QList<int> requests;   // uploads the server has seen by then: one count, or those a race
                           // between the request and the keys leaves open
    QString focusAfter;    // the focus widget then
};

Q_DECLARE_METATYPE(KeyCase)

// Every case.
QList<KeyCase> keyCases();
// Arguments 7 and 8: the description the program starts with, and the actions enabled.
extern const char keyCaseDescription[];
QStringList keyCaseScript(const KeyCase &keyCase);

// QTest checks; the caller stops when QTest::currentTestFailed().
void checkBeforeKeys(const KeyCase &keyCase, const DriverChannel &driver);
// requestLog: the server's request log; dump: the report file.
void checkAfterKeys(const KeyCase &keyCase, const DriverChannel &driver, const QString &requestLog,
                    const QString &dump);
