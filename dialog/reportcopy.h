#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>

class QThread;

// A copy of the report file, written on a thread of its own in pieces, so that the window stays
// served and a large report can show progress and be cancelled. The copy is written beside the
// target, as private as the report, and takes the target's name only once it is whole: a
// cancelled or failed copy leaves nothing behind, nor does a killed process (filecopy.h says
// where a system cannot promise it). A report that changed while it was read is not committed.
// What is at the target, a file or a link as a name, is replaced only when the user has agreed
// to it. The object lives on the GUI thread; finished() reaches it there once the copying thread
// has ended, and only then are the results valid.
class ReportCopy : public QObject
{
    Q_OBJECT

public:
    // replaceAllowed: the user agreed to replace a file at the target.
    ReportCopy(const QString &sourcePath, const QString &targetPath, bool replaceAllowed,
               QObject *parent = nullptr);
    // Cancels and waits for the copying thread.
    ~ReportCopy() override;

    void start();
    void cancel() { cancelRequested = true; }
    // Cancels and blocks until the copying thread has ended.
    void stop();

    // The bytes copied so far and the report's size (0 until known).
    std::uint64_t copiedBytes() const { return copied; }
    std::uint64_t totalBytes() const { return total; }

    // After finished(): whether the copy is whole under the target's name, else why not
    // (empty after a cancel).
    bool succeeded() const { return success; }
    const QString &failure() const { return why; }

signals:
    // On the copying thread, once a piece is written (copiedBytes() counts it); the copy goes on
    // when the slots return. Connected queued, a receiver on the GUI thread sees it later.
    void progressed();
    void finished();

private:
    void copy();
    // The reason of a failed copy, with the system's own words.
    void fail(const QString &reason);

    const QString sourcePath;
    const QString targetPath;
    const bool replaceAllowed;
    QThread *thread = nullptr;

    std::atomic<bool> cancelRequested{false};
    std::atomic<std::uint64_t> copied{0};
    std::atomic<std::uint64_t> total{0};

    // Written by the copying thread before it ends; read on the GUI thread after finished().
    bool success = false;
    QString why;
};
