// Windows' own part of starting the program as a crashed host does (reporterlaunch.h): one
// command line for CreateProcessW that CommandLineToArgvW splits into the arguments again. The
// cases that start the program are in tests/endtoend, shared with Linux.

#include "reporterlaunch.h"

#include <QTest>

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void commandLineQuoting_data();
    void commandLineQuoting();
};

void TestCommandLine::commandLineQuoting_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("plain") << QStringList{"Vistrel", "2.4.1"};
    QTest::newRow("empty") << QStringList{"", "x", ""};
    QTest::newRow("spaces and tabs") << QStringList{"Vistrel Studio", "a\tb", " "};
    QTest::newRow("quotes") << QStringList{"say \"hi\"", "\"", "\"\""};
    QTest::newRow("backslashes") << QStringList{"C:\\dumps\\", "C:\\my dumps\\",
                                                "\\\\server\\share", "a\\\"b", "\\"};
    QTest::newRow("line feed, non-ASCII")
        << QStringList{"two\nlines",
                       QStringLiteral("C:\\Users\\Public\\Donn\u00e9es partag\u00e9es\\Rapports "
                                      "d'incident \u03a9\u03bc\u03ad\u03b3\u03b1"),
                       QStringLiteral("\u4e2d\u6587")};
}

void TestCommandLine::commandLineQuoting()
{
    QFETCH(QStringList, arguments);
    const QStringList all =
        QStringList("C:\\Program Files\\Vistrel\\crashreporter.exe") + arguments;
    QCOMPARE(splitCommandLine(quotedCommandLine(all)), all);
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
