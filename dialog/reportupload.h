#pragma once

#include "reportdestination.h"
#include "reportjob.h"
#include "reportsubmitter.h"

#include <atomic>
#include <cstdint>
#include <memory>

class ReportPreparation;

// One submission of a report, as a job. Its amounts are the request body's bytes sent and the
// body's whole size; while the compressed dump is still being made, the dump's bytes compressed
// and their total instead (isPreparing()). A kill abandons the request: the result is a
// Cancelled failure unless the exchange was already over.
class ReportUpload : public ReportJob
{
    Q_OBJECT

public:
    ReportUpload(const ReportDestination &destination, const ParameterMap &parameters,
                 const WideString &reportFilePath, QObject *parent = nullptr);
    // Kills and waits for the work: nothing reads the report afterwards.
    ~ReportUpload() override;

    // The report goes out compressed by preparation (before start): the work waits for the
    // compression to be done, then sends.
    void usePreparation(std::shared_ptr<ReportPreparation> preparation);

    bool isPreparing() const { return preparing; }
    // The dump's size before compression when the body is compressed, otherwise 0.
    std::uint64_t uncompressedBytes() const { return uncompressed; }

    // After finished().
    SubmitResult result() const { return outcome; }
    const WideString &responseText() const { return answer; }
    const UploadFailure &failure() const { return why; }

private:
    void run() override;
    void finish(SubmitResult result, UploadFailure failure);

    const ReportDestination destination;
    const ParameterMap parameters;
    const WideString reportFilePath;
    std::shared_ptr<ReportPreparation> preparation;

    std::atomic<bool> preparing{false};
    std::atomic<std::uint64_t> uncompressed{0};

    // Written by the work before it ends; read on the GUI thread after finished().
    SubmitResult outcome = SubmitResult::Failed;
    WideString answer;
    UploadFailure why;
};
