/*
 * Holds the table of key cases, turns a case into a driver script and checks what the driver and
 * the server logged. The script of keyCaseScript logs the focus twice, once before the mark
 * "ready" and once before the mark "after". checkBeforeKeys and checkAfterKeys wait for these
 * marks and then take the first and the second focus observation, so the steps of the script and
 * the two checks must change together.
 */
#include "keycases.h"

#include "testfiles.h"

#include <QFile>
#include <QTest>

// checkAfterKeys compares the description field with this text, so no case may leave it edited.
const char keyCaseDescription[] = "Saved, then it crashed.";

QList<KeyCase> keyCases()
{
    // Waiting for Cancel to show makes sure that the keys come while an upload is under way and
    // its button can be pressed.
    const QStringList uploadAndWaitForProgress = {"click uploadButton",
                                                  "wait-shown cancelUploadButton"};
    // Upload enabled again is the sign that the upload ended. Cancel being gone would not do
    // alone: in uploadingEarlyReturn it may not have shown yet.
    const QStringList cancelled = {"wait-enabled uploadButton", "wait-gone cancelUploadButton"};
    const QStringList silent = {"silent"};
    const QStringList accepting = {"reply", "200", "Thank you"};
    const QStringList failing = {"reply", "404", "Not found"};
    QList<KeyCase> cases;
    // The focus starts in the e-mail field, and Return there presses the default, Upload.
    cases << KeyCase{"startReturn",
                     silent,
                     {},
                     "lineEditEmail",
                     "uploadButton",
                     {"Return"},
                     {"wait-disabled uploadButton"},
                     true,
                     1,
                     "lineEditEmail",
                     "uploadButton",
                     0};
    // Cancel has both the focus and the default here, so Return ends the upload. The count of
    // requests stays at 1: had Return pressed Upload, a second one would follow.
    cases << KeyCase{"uploadingReturn",
                     silent,
                     uploadAndWaitForProgress,
                     "cancelUploadButton",
                     "cancelUploadButton",
                     {"Return"},
                     cancelled,
                     true,
                     1,
                     "uploadButton",
                     "uploadButton",
                     1};
    // Before the progress shows there is no Cancel to press, and Return still means it: the
    // dialog holds the focus, Upload (disabled) the default. The keys come once the request has
    // reached the server, and no second one follows.
    cases << KeyCase{"uploadingEarlyReturn",
                     silent,
                     {"click uploadButton"},
                     "Dialog",
                     "uploadButton",
                     {"Return"},
                     cancelled,
                     true,
                     1,
                     "uploadButton",
                     "uploadButton",
                     1};
    // After a failed upload the focus is on Upload, and Return tries again: the server has seen 1
    // request before the key and 2 after it. The effect closes the second message box too, so that
    // the focus read next is the dialog's.
    cases << KeyCase{
        "failureReturn",
        failing,
        {"click uploadButton", "wait-messagebox", "close-messagebox", "wait-enabled uploadButton"},
        "uploadButton",
        "uploadButton",
        {"Return"},
        {"wait-messagebox", "close-messagebox"},
        true,
        2,
        "uploadButton",
        "uploadButton",
        1};
    // Cancelled by a click, the dialog must be ready to send again: Return starts a second upload,
    // which takes the count from 1 to 2 and moves focus and default to Cancel.
    cases << KeyCase{"cancelReturn",
                     silent,
                     uploadAndWaitForProgress +
                         QStringList{"click cancelUploadButton", "wait-gone cancelUploadButton"},
                     "uploadButton",
                     "uploadButton",
                     {"Return"},
                     {"wait-shown cancelUploadButton"},
                     true,
                     2,
                     "cancelUploadButton",
                     "cancelUploadButton",
                     1};
    // Sent: Upload is off for good and stays the default, and Return does nothing: the letter
    // typed after it lands in the e-mail field, which kept the focus.
    cases << KeyCase{"successReturn",
                     accepting,
                     {"click uploadButton", "wait-messagebox", "close-messagebox",
                      "wait-gone cancelUploadButton"},
                     "lineEditEmail",
                     "uploadButton",
                     {"Return", "x"},
                     {"wait-text lineEditEmail x"},
                     true,
                     1,
                     "lineEditEmail",
                     "uploadButton",
                     1};
    // Only where the user has put the focus does Return close.
    cases << KeyCase{"closeFocusedReturn",
                     {},
                     {},
                     "lineEditEmail",
                     "uploadButton",
                     {"Tab", "Tab", "Tab", "Return"},
                     {},
                     false,
                     0,
                     {}};
    // The description gives Tab and Shift+Tab back to the window: no tab goes into the text.
    cases << KeyCase{"descriptionTab",
                     {},
                     {"click descriptionTextEdit"},
                     "descriptionTextEdit",
                     "uploadButton",
                     {"Tab"},
                     {"wait-focus uploadButton"},
                     true,
                     0,
                     "uploadButton",
                     "uploadButton"};
    // The other direction: from the description, back to the e-mail field.
    cases << KeyCase{"descriptionShiftTab",
                     {},
                     {"click descriptionTextEdit"},
                     "descriptionTextEdit",
                     "uploadButton",
                     {"shift+Tab"},
                     {"wait-focus lineEditEmail"},
                     true,
                     0,
                     "lineEditEmail",
                     "uploadButton"};
    return cases;
}

QStringList keyCaseScript(const KeyCase &keyCase)
{
    // The focus and the description are read before "mark after", so both are in the log once a
    // test sees that mark. The signal "pressed" holds the effect steps back until the keys are
    // sent, and "end" keeps the window open while the checks run.
    return QStringList{"wait-shown Dialog", "window Dialog"} + keyCase.setup +
           QStringList{"focus Dialog", "mark ready", "wait-signal pressed"} + keyCase.effect +
           QStringList{"focus Dialog", "read descriptionTextEdit", "mark after", "wait-signal end",
                       "close Dialog"};
}

namespace
{

QList<QStringList> focusSeen(const DriverChannel &driver)
{
    // In log order: index 0 is the focus before the keys, index 1 the one after them.
    QList<QStringList> seen;
    for (const QStringList &fields : driver.observations())
        if (fields.value(0) == "focus")
            seen << fields;
    return seen;
}

int uploadsLogged(const QString &requestLog)
{
    // The space after the path ends the match there, so a longer path that starts the same way is
    // not counted.
    return int(readFile(requestLog).count("POST /upload.php "));
}

} // namespace

void checkBeforeKeys(const KeyCase &keyCase, const DriverChannel &driver, const QString &requestLog)
{
    // Nothing below may be read before this mark: the focus observation is certain to be in the
    // log only then.
    QVERIFY2(!driver.waitFor("mark", "ready", 30000).isEmpty(), "the program did not get ready");
    // value() gives an empty list or string where an entry is missing, so a lost observation fails
    // the comparison instead of reading out of range.
    const QStringList focus = focusSeen(driver).value(0);
    if (!keyCase.focus.isEmpty())
        QCOMPARE(focus.value(1), keyCase.focus);
    if (!keyCase.defaultButton.isEmpty())
        QCOMPARE(focus.value(2), keyCase.defaultButton);
    // A request on its way reaches the server's log in a moment.
    if (!keyCase.scenario.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(uploadsLogged(requestLog), keyCase.requestsBeforeKeys, 10000);
}

void checkAfterKeys(const KeyCase &keyCase, const DriverChannel &driver, const QString &requestLog,
                    const QString &dump)
{
    // The mark follows the effect steps in the script, so it does not come if one of them stops
    // the script.
    QVERIFY2(!driver.waitFor("mark", "after", 30000).isEmpty(), "the keys' effect did not come");
    // Field 1 is the focus widget and field 2 the default button, as in the check before the keys.
    const QStringList focus = focusSeen(driver).value(1);
    QCOMPARE(focus.value(1), keyCase.focusAfter);
    if (!keyCase.defaultAfter.isEmpty())
        QCOMPARE(focus.value(2), keyCase.defaultAfter);
    // Shows that no key went into the description: a tab from descriptionTab or the "x" of
    // successReturn would change it.
    QCOMPARE(driver.waitFor("state", "descriptionTextEdit").value(4), QString(keyCaseDescription));
    // Holds for successReturn as well: even a sent dump stays while the window is open.
    QVERIFY(QFile::exists(dump));
    if (!keyCase.scenario.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(uploadsLogged(requestLog), keyCase.requests, 10000);
}
