#pragma once

#include "reportjob.h"

#include <QString>

// A copy of the report file, written on a thread of its own in pieces, so that the window stays
// served and a large report can show progress and be cancelled. The copy is written beside the
// target, as private as the report, and takes the target's name only once it is whole: a
// cancelled or failed copy leaves nothing behind, nor does a killed process (filecopy.h says
// where a system cannot promise it). A report that changed while it was read is not committed.
// What is at the target, a file or a link as a name, is replaced only when the user has agreed
// to it. As a job, its amounts are the bytes copied and the report's size.
class ReportCopy : public ReportJob
{
    Q_OBJECT

public:
    // replaceAllowed: the user agreed to replace a file at the target.
    ReportCopy(const QString &sourcePath, const QString &targetPath, bool replaceAllowed,
               QObject *parent = nullptr);
    // Kills and waits for the copying thread.
    ~ReportCopy() override;

    // After finished(): whether the copy is whole under the target's name, else errorText()
    // says why not (empty after a kill).
    bool succeeded() const { return success; }

signals:
    // On the copying thread, once a piece is written (processedAmount() counts it); the copy
    // goes on when the slots return. Connected queued, a receiver on the GUI thread sees it
    // later.
    void progressed();

private:
    void run() override;
    // The reason of a failed copy, with the system's own words.
    void fail(const QString &reason) { setErrorText(reason); }

    const QString sourcePath;
    const QString targetPath;
    const bool replaceAllowed;

    // Written by the copying thread before it ends; read on the GUI thread after finished().
    bool success = false;
};
