#pragma once

#include "threadjob.h"

#include <QObject>
#include <QString>

#include <cstdint>

// The dialog's side of a ThreadJob: work on the report (sending it, copying it) that runs on a
// thread of its own while the window stays served. The object lives on the GUI thread;
// finished() reaches it there, queued, once the work is over, and only then are the results
// valid. Progress is read by polling (every jobProgressInterval), so that fast work cannot flood
// the event queue. A subclass does its work in run(), and calls stop() in its destructor.
class ReportJob : public QObject
{
    Q_OBJECT

public:
    explicit ReportJob(QObject *parent = nullptr) : QObject(parent) {}

    // Runs run() on a thread of its own, once.
    void start();
    // Asks the work to end early. finished() follows either way; the work says how it ended.
    void kill() { job.kill(); }
    // Kills the work and blocks until its thread has ended (a fraction of a second).
    void stop() { job.stop(); }
    bool isRunning() const { return job.running(); }

    std::uint64_t processedAmount() const { return job.processedAmount(); }
    // 0 until known.
    std::uint64_t totalAmount() const { return job.totalAmount(); }
    // After finished(): why the work failed, in the user's words; empty after a success and
    // after a kill, which ends quietly.
    const QString &errorText() const { return error; }

signals:
    void finished();

protected:
    // The work, on the job's thread.
    virtual void run() = 0;
    bool killed() const { return job.killed(); }
    void setProcessedAmount(std::uint64_t amount) { job.setProcessedAmount(amount); }
    void setTotalAmount(std::uint64_t amount) { job.setTotalAmount(amount); }
    void setErrorText(const QString &text) { error = text; }

private:
    ThreadJob job;
    bool started = false;
    // Written by the work; read on the GUI thread after finished().
    QString error;
};
