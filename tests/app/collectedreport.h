#pragma once

// What the tests of the built program, on either platform, send to the reference collector and
// check it stored.

#include "testfiles.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QStringList>
#include <QTest>

// A dump-like file: every byte value, zeros and line ends included.
inline QByteArray sampleDump()
{
    QByteArray bytes("MDMP\x93\xa7\0\0\r\n\n\r", 12);
    for (int i = 0; i < 256; ++i)
        bytes += char(i);
    QByteArray noise(200000, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(noise.data()),
                                          noise.size() / 4);
    return bytes + noise;
}

// The checkpoint's day key; read before and after an upload, since it may cross midnight.
inline QString todaysKey()
{
    return QDateTime::currentDateTimeUtc().toString("yyyyMMdd");
}

// One report stored in data, byte for byte, with exactly these fields and the dump under
// fileName; the answer shown is the collector's, naming it.
inline void verifyCollectedReport(const QString &data, const QString &answer,
                                  const QByteArray &dump, const QJsonObject &fields,
                                  const QString &fileName)
{
    const QStringList reports = QDir(data).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(reports.size(), 1);
    const QString id = reports[0];
    QCOMPARE(answer, QString("Thank you! Your crash report was received as report %1.").arg(id));
    QVERIFY(readFile(data + "/" + id + "/report.dmp") == dump);
    const QJsonObject record =
        QJsonDocument::fromJson(readFile(data + "/" + id + "/report.json")).object();
    QCOMPARE(record["fields"].toObject(), fields);
    const QJsonObject stored = record["dump"].toObject();
    QCOMPARE(stored["filename"].toString(), fileName);
    QCOMPARE(stored["size"].toInt(), dump.size());
    QCOMPARE(stored["sha256"].toString(),
             QString(QCryptographicHash::hash(dump, QCryptographicHash::Sha256).toHex()));
}

// The day's count of one report, in the submitter's CR LF lines.
inline void verifyOneReportCounted(const QString &checkpointPath, const QString &keyBefore,
                                   const QString &keyAfter)
{
    const QByteArray checkpoint = readFile(checkpointPath);
    QVERIFY2(checkpoint == "GBP1\r\n" + keyBefore.toLatin1() + "\r\n1\r\n" ||
                 checkpoint == "GBP1\r\n" + keyAfter.toLatin1() + "\r\n1\r\n",
             checkpoint.constData());
}
