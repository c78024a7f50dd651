#pragma once

#include "reportdestination.h"
#include "reportsubmitter.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <memory>

class QThread;
class ReportPreparation;

// One submission of a report, sent on a thread of its own so that the window stays served
// meanwhile. The object lives on the GUI thread: finished() reaches it there, queued, once the
// sending thread has ended, and only then are the results valid. Progress is read by polling,
// so a fast upload cannot flood the event queue.
class ReportUpload : public QObject
{
    Q_OBJECT

public:
    ReportUpload(const ReportDestination &destination, const ParameterMap &parameters,
                 const WideString &reportFilePath, QObject *parent = nullptr);
    // Cancels and waits for the sending thread: nothing reads the report afterwards.
    ~ReportUpload() override;

    // The report goes out compressed by preparation (before start): the click waits for the
    // compression to be done, then sends.
    void usePreparation(std::shared_ptr<ReportPreparation> preparation);
    void start();
    // Asks the sending thread to abandon the request. finished() follows either way; the
    // result is a Cancelled failure unless the exchange was already over.
    void cancel();
    // Cancels and blocks until the sending thread has ended (a fraction of a second).
    void stop();

    // The request body's bytes sent so far and its whole size (0 until known).
    std::uint64_t sentBytes() const { return sent; }
    std::uint64_t totalBytes() const { return total; }

    // While the compressed dump is still being made: the dump's bytes compressed and their total.
    bool isPreparing() const { return preparing; }
    std::uint64_t preparedBytes() const { return prepared; }
    std::uint64_t preparedTotal() const { return preparedOf; }
    // The dump's size before compression when the body is compressed, otherwise 0.
    std::uint64_t uncompressedBytes() const { return uncompressed; }

    SubmitResult result() const { return outcome; }
    const WideString &responseText() const { return answer; }
    const UploadFailure &failure() const { return why; }

signals:
    void finished();

private:
    void send();

    const ReportDestination destination;
    const ParameterMap parameters;
    const WideString reportFilePath;
    QThread *thread = nullptr;

    std::atomic<bool> cancelRequested{false};
    std::atomic<std::uint64_t> sent{0};
    std::atomic<std::uint64_t> total{0};
    std::shared_ptr<ReportPreparation> preparation;
    std::atomic<bool> preparing{false};
    std::atomic<std::uint64_t> prepared{0};
    std::atomic<std::uint64_t> preparedOf{0};
    std::atomic<std::uint64_t> uncompressed{0};

    // Written by the sending thread before it ends; read on the GUI thread after finished().
    SubmitResult outcome = SubmitResult::Failed;
    WideString answer;
    UploadFailure why;
};
