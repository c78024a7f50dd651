#include "reportupload.h"

#include "compressedformupload.h"
#include "reportpreparation.h"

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

void ReportUpload::usePreparation(std::shared_ptr<ReportPreparation> compression)
{
    preparation = std::move(compression);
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
    FormPoster poster;
    if (preparation) {
        preparing = true;
        const std::shared_ptr<const CompressedDump> dump = preparation->waitUntilReady(
            [this](std::uint64_t done, std::uint64_t of) {
                prepared = done;
                preparedOf = of;
                return !cancelRequested;
            },
            why);
        preparing = false;
        if (!dump) {
            outcome = SubmitResult::Failed;
            return;
        }
        // Counted while the body goes out compressed; not once the form goes as it is.
        uncompressed = dump->asIs ? 0 : dump->size();
        poster = compressedFormPoster(dump, preparation->boundary(), [this] { uncompressed = 0; });
    }
    SubmitOutcome submitted =
        submitter.submit(destination.url, parameters, reportFilePath, progress, poster);
    outcome = submitted.result;
    answer = std::move(submitted.responseText);
    why = std::move(submitted.failure);
}
