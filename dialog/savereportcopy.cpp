#include "savereportcopy.h"

#include "reportcopy.h"

#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>

namespace
{

// A copy shorter than this shows no progress at all.
const int progressDelayMilliseconds = 1000;
const int progressRefreshMilliseconds = 100;
const int progressSteps = 1000;

// The documents folder, or the home folder where there is none.
QString startFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

// The target the user chose, empty after Cancel. The dialog asks before it names a file that
// is already there.
QString askForTarget(QWidget *parent, const QString &reportFilePath)
{
    QFileDialog dialog(parent, ReportCopy::tr("Save a Copy of the Report"));
    dialog.setObjectName(QStringLiteral("saveCopyDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(
        {ReportCopy::tr("Crash reports (*.dmp)"), ReportCopy::tr("All files (*)")});
    dialog.setDefaultSuffix(QStringLiteral("dmp"));
    dialog.setDirectory(startFolder());
    dialog.selectFile(QFileInfo(reportFilePath).fileName());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

} // namespace

void saveReportCopy(QWidget *parent, const QString &reportFilePath)
{
    const QString target = askForTarget(parent, reportFilePath);
    if (target.isEmpty())
        return;

    // A file at the target now was offered for replacing by the dialog.
    ReportCopy copy(reportFilePath, target, QFileInfo::exists(target));
    QProgressDialog progress(ReportCopy::tr("Saving a copy of the report..."),
                             ReportCopy::tr("Cancel"), 0, progressSteps, parent);
    progress.setObjectName(QStringLiteral("saveCopyProgress"));
    progress.setWindowTitle(ReportCopy::tr("Save a Copy"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(progressDelayMilliseconds);
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    progress.setValue(0); // starts the clock of the minimum duration

    QEventLoop loop;
    QTimer refresh;
    refresh.setInterval(progressRefreshMilliseconds);
    QObject::connect(&refresh, &QTimer::timeout, &progress, [&] {
        const std::uint64_t total = copy.totalBytes();
        if (total > 0)
            progress.setValue(int(copy.copiedBytes() * progressSteps / total));
    });
    QObject::connect(&progress, &QProgressDialog::canceled, &loop, [&] { copy.cancel(); });
    QObject::connect(&copy, &ReportCopy::finished, &loop, &QEventLoop::quit);
    copy.start();
    refresh.start();
    // Ends early when the application quits: the copy is then abandoned and leaves nothing.
    loop.exec();
    refresh.stop();
    copy.stop();
    progress.hide();

    if (!copy.succeeded() && !copy.failure().isEmpty()) {
        QMessageBox box(QMessageBox::Warning, ReportCopy::tr("Save a Copy"),
                        ReportCopy::tr("The copy of the report could not be saved as %1.\n\n%2")
                            .arg(QDir::toNativeSeparators(target), copy.failure()),
                        QMessageBox::Ok, parent);
        box.setObjectName(QStringLiteral("saveCopyFailure"));
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
}

void execWithReportCopy(QMessageBox &box, const QString &reportFilePath)
{
    if (!QFileInfo(reportFilePath).isFile()) {
        box.exec();
        return;
    }
    QPushButton *saveCopy =
        box.addButton(ReportCopy::tr("Save a Copy..."), QMessageBox::ActionRole);
    saveCopy->setObjectName(QStringLiteral("saveCopyButton"));
    // With a second button the box no longer finds its Escape button by itself.
    if (QAbstractButton *ok = box.button(QMessageBox::Ok))
        box.setEscapeButton(ok);
    // Told by the click itself: a box whose loop ends as the application quits keeps the
    // button it was last left by.
    bool saveAsked = false;
    const QMetaObject::Connection asked = QObject::connect(
        saveCopy, &QAbstractButton::clicked, &box, [&saveAsked] { saveAsked = true; });
    for (;;) {
        saveAsked = false;
        box.exec();
        if (!saveAsked)
            break;
        saveReportCopy(box.parentWidget(), reportFilePath);
    }
    QObject::disconnect(asked);
}
