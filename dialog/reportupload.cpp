#include "reportupload.h"

#include <QThread>

#include <utility>

ReportUpload::ReportUpload(const ReportDestination &destination, const ParameterMap &parameters,
                           const WideString &reportFilePath, QObject *parent)
    : QObject(parent), destination(destination), parameters(parameters),
      reportFilePath(reportFilePath)
{
}

ReportUpload::~ReportUpload()
{
    stop();
}

void ReportUpload::start()
{
    if (thread)
        return;
    thread = QThread::create([this] { send(); });
    thread->setObjectName(QStringLiteral("report upload"));
    thread->setParent(this);
    // QThread emits finished on the thread that ends; the queued connection brings it here.
    connect(thread, &QThread::finished, this, &ReportUpload::finished, Qt::QueuedConnection);
    thread->start();
}

void ReportUpload::cancel()
{
    cancelRequested = true;
}

void ReportUpload::stop()
{
    cancel();
    if (thread)
        thread->wait();
}

void ReportUpload::send()
{
    // The checkpoint is read and written here too: no file access on the GUI thread.
    ReportSubmitter submitter(destination.checkpointPath, *destination.transport);
    const UploadProgress progress = [this](std::uint64_t bytesSent, std::uint64_t bytesTotal) {
        sent = bytesSent;
        total = bytesTotal;
        return !cancelRequested;
    };
    SubmitOutcome submitted =
        submitter.submit(destination.url, parameters, reportFilePath, progress);
    outcome = submitted.result;
    answer = std::move(submitted.responseText);
    why = std::move(submitted.failure);
}
