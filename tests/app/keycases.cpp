#include "keycases.h"

#include "testfiles.h"

#include <QFile>
#include <QTest>

const char keyCaseDescription[] = "Saved, then it crashed.";

QList<KeyCase> keyCases()
{
    const QStringList uploadAndWaitForProgress = {"click uploadButton",
                                                  "wait-shown cancelUploadButton"};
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
                     {1},
                     "lineEditEmail"};
    cases << KeyCase{"uploadingReturn",
                     silent,
                     uploadAndWaitForProgress,
                     "cancelUploadButton",
                     "cancelUploadButton",
                     {"Return"},
                     cancelled,
                     true,
                     {1},
                     "uploadButton"};
    // Before the progress shows there is no Cancel to press, and Return still means it: the
    // dialog holds the focus, Upload (disabled) the default. Whether the one request reached
    // the server before the cancel depends on which was faster; a second is a fault.
    cases << KeyCase{"uploadingEarlyReturn",
                     silent,
                     {"click uploadButton"},
                     "Dialog",
                     "uploadButton",
                     {"Return"},
                     cancelled,
                     true,
                     {0, 1},
                     "uploadButton"};
    cases << KeyCase{
        "failureReturn",
        failing,
        {"click uploadButton", "wait-messagebox", "close-messagebox", "wait-enabled uploadButton"},
        "uploadButton",
        "uploadButton",
        {"Return"},
        {"wait-messagebox", "close-messagebox"},
        true,
        {2},
        "uploadButton"};
    cases << KeyCase{"cancelReturn",
                     silent,
                     uploadAndWaitForProgress +
                         QStringList{"click cancelUploadButton", "wait-gone cancelUploadButton"},
                     "uploadButton",
                     "uploadButton",
                     {"Return"},
                     {"wait-shown cancelUploadButton"},
                     true,
                     {2},
                     "cancelUploadButton"};
    // Sent: Upload is off for good and stays the default, and Return does nothing.
    cases << KeyCase{"successReturn",
                     accepting,
                     {"click uploadButton", "wait-messagebox", "close-messagebox",
                      "wait-gone cancelUploadButton"},
                     "lineEditEmail",
                     "uploadButton",
                     {"Return"},
                     {"sleep 500"},
                     true,
                     {1},
                     "lineEditEmail"};
    // Only where the user has put the focus does Return close.
    cases << KeyCase{"closeFocusedReturn",
                     {},
                     {},
                     "lineEditEmail",
                     "uploadButton",
                     {"Tab", "Tab", "Tab", "Return"},
                     {},
                     false,
                     {0},
                     {}};
    // The description gives Tab and Shift+Tab back to the window: no tab goes into the text.
    cases << KeyCase{"descriptionTab",
                     {},
                     {"click descriptionTextEdit"},
                     "descriptionTextEdit",
                     "uploadButton",
                     {"Tab"},
                     {"sleep 300"},
                     true,
                     {0},
                     "uploadButton"};
    cases << KeyCase{"descriptionShiftTab",
                     {},
                     {"click descriptionTextEdit"},
                     "descriptionTextEdit",
                     "uploadButton",
                     {"shift+Tab"},
                     {"sleep 300"},
                     true,
                     {0},
                     "lineEditEmail"};
    return cases;
}

QStringList keyCaseScript(const KeyCase &keyCase)
{
    return QStringList{"wait-shown Dialog", "window Dialog"} + keyCase.setup +
           QStringList{"focus Dialog", "mark ready", "wait-signal pressed"} + keyCase.effect +
           QStringList{"focus Dialog", "read descriptionTextEdit", "mark after", "wait-signal end",
                       "close Dialog"};
}

namespace
{

QList<QStringList> focusSeen(const DriverChannel &driver)
{
    QList<QStringList> seen;
    for (const QStringList &fields : driver.observations())
        if (fields.value(0) == "focus")
            seen << fields;
    return seen;
}

} // namespace

void checkBeforeKeys(const KeyCase &keyCase, const DriverChannel &driver)
{
    QVERIFY2(!driver.waitFor("mark", "ready", 30000).isEmpty(), "the program did not get ready");
    const QStringList focus = focusSeen(driver).value(0);
    if (!keyCase.focus.isEmpty())
        QCOMPARE(focus.value(1), keyCase.focus);
    if (!keyCase.defaultButton.isEmpty())
        QCOMPARE(focus.value(2), keyCase.defaultButton);
}

void checkAfterKeys(const KeyCase &keyCase, const DriverChannel &driver, const QString &requestLog,
                    const QString &dump)
{
    const auto requests = [&] { return int(readFile(requestLog).count("POST /upload.php ")); };
    if (!keyCase.stillOpen) {
        QVERIFY(driver.waitFor("mark", "after", 3000).isEmpty());
        return;
    }
    QVERIFY2(!driver.waitFor("mark", "after", 30000).isEmpty(), "the keys' effect did not come");
    QCOMPARE(focusSeen(driver).value(1).value(1), keyCase.focusAfter);
    QCOMPARE(driver.waitFor("state", "descriptionTextEdit").value(4), QString(keyCaseDescription));
    QVERIFY(QFile::exists(dump));
    // A request on its way reaches the server's log in a moment.
    if (keyCase.scenario.isEmpty())
        return;
    if (keyCase.requests.size() == 1)
        QTRY_COMPARE_WITH_TIMEOUT(requests(), keyCase.requests.first(), 10000);
    else
        QVERIFY2(keyCase.requests.contains(requests()), qPrintable(QString::number(requests())));
}
