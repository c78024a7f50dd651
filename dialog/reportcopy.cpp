#include "reportcopy.h"

#include "filecopy.h"

#include <vector>

namespace
{

// Large enough that the system's calls cost nothing next to the bytes, small enough that a
// cancel is seen at once.
const std::size_t pieceSize = 1 << 20;

WideString wide(const QString &path)
{
    return path.toStdU16String();
}

QString text(const WideString &words)
{
    return QString::fromStdU16String(words);
}

} // namespace

ReportCopy::ReportCopy(const QString &sourcePath, const QString &targetPath, bool replaceAllowed,
                       QObject *parent)
    : ReportJob(parent), sourcePath(sourcePath), targetPath(targetPath),
      replaceAllowed(replaceAllowed)
{
}

ReportCopy::~ReportCopy()
{
    stop();
}

void ReportCopy::run()
{
    CopySource source;
    CopySourceState start;
    if (!source.open(wide(sourcePath)) || !source.state(start))
        return fail(tr("The report cannot be read: %1").arg(text(source.failure())));
    if (start.regular)
        setTotalAmount(start.size);

    // Written under a name of its own in the target's folder; commit() gives it the target's.
    // Destroyed uncommitted, after a cancel or a failure, it leaves nothing.
    CopyTarget target;
    if (!target.create(wide(targetPath), source))
        return fail(text(target.failure()));

    std::vector<char> piece(pieceSize);
    std::uint64_t copied = 0;
    for (;;) {
        if (killed())
            return;
        const std::int64_t count = source.read(piece.data(), piece.size());
        if (count < 0)
            return fail(tr("The report cannot be read: %1").arg(text(source.failure())));
        if (count == 0)
            break;
        if (!target.write(piece.data(), std::size_t(count)))
            return fail(text(target.failure()));
        copied += std::uint64_t(count);
        setProcessedAmount(copied);
        emit progressed();
    }
    if (killed())
        return;
    // A report cut, grown or written while it was read would give a copy of a file that never
    // was. A pipe has no size to compare: it is copied to its end.
    if (start.regular) {
        CopySourceState end;
        if (!source.state(end))
            return fail(tr("The report cannot be read: %1").arg(text(source.failure())));
        if (copied != start.size || end.size != start.size)
            return fail(tr("The report changed while it was copied: it had %1 bytes when the copy "
                           "began, %2 were read, and it has %3 now.")
                            .arg(start.size)
                            .arg(copied)
                            .arg(end.size));
        if (end != start)
            return fail(tr("The report changed while it was copied: it was written to meanwhile."));
    }
    switch (target.commit(replaceAllowed)) {
    case CopyTarget::Commit::Done:
        success = true;
        return;
    case CopyTarget::Commit::NameTaken:
        // Something took the name while the report was copied, and was never offered for
        // replacing.
        return fail(tr("A file of that name was created meanwhile."));
    case CopyTarget::Commit::Failed:
        return fail(text(target.failure()));
    }
}
