#include "reportcopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>

#include <vector>

namespace
{

// Large enough that the system's calls cost nothing next to the bytes, small enough that a
// cancel is seen at once.
const qint64 pieceSize = 1 << 20;

} // namespace

ReportCopy::ReportCopy(const QString &sourcePath, const QString &targetPath, bool replaceAllowed,
                       QObject *parent)
    : QObject(parent), sourcePath(sourcePath), targetPath(targetPath),
      replaceAllowed(replaceAllowed)
{
}

ReportCopy::~ReportCopy()
{
    stop();
}

void ReportCopy::start()
{
    if (thread)
        return;
    thread = QThread::create([this] { copy(); });
    thread->setObjectName(QStringLiteral("report copy"));
    thread->setParent(this);
    // QThread emits finished on the thread that ends; the queued connection brings it here.
    connect(thread, &QThread::finished, this, &ReportCopy::finished, Qt::QueuedConnection);
    thread->start();
}

void ReportCopy::stop()
{
    cancel();
    if (thread)
        thread->wait();
}

void ReportCopy::fail(const QString &reason)
{
    why = reason;
}

void ReportCopy::copy()
{
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        return fail(tr("The report cannot be read: %1").arg(source.errorString()));
    total = std::uint64_t(source.size());

    // Written under a temporary name in the target's folder; commit() renames it.
    QSaveFile target(targetPath);
    // Unbuffered: each failed write is seen at once, with the system's reason for it.
    if (!target.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(target.errorString());

    std::vector<char> piece(pieceSize);
    for (;;) {
        if (cancelRequested)
            return target.cancelWriting();
        const qint64 count = source.read(piece.data(), pieceSize);
        if (count < 0) {
            target.cancelWriting();
            return fail(tr("The report cannot be read: %1").arg(source.errorString()));
        }
        if (count == 0)
            break;
        // A write cut short by a full disk sets no reason; the next one gives it.
        for (qint64 written = 0; written < count;) {
            const qint64 step = target.write(piece.data() + written, count - written);
            if (step <= 0) {
                const QString reason = target.errorString();
                target.cancelWriting();
                return fail(reason);
            }
            written += step;
        }
        copied += std::uint64_t(count);
    }
    if (cancelRequested)
        return target.cancelWriting();
    // A file that took the name while the report was copied was never offered for replacing.
    if (!replaceAllowed && QFileInfo::exists(targetPath)) {
        target.cancelWriting();
        return fail(tr("A file of that name was created meanwhile."));
    }
    if (!target.commit())
        return fail(target.errorString());
    success = true;
}
