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

const int progressSteps = 1000;

// The documents folder, or the home folder where there is none.
QString startFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

// The file dialog's own question about a name that is taken, for a name it takes for free.
bool replaceAsked(QWidget *parent, const QString &title, const QString &target)
{
    QMessageBox question(QMessageBox::Warning, title,
                         ReportCopy::tr("%1 already exists.\nDo you want to replace it?")
                             .arg(QFileInfo(target).fileName()),
                         QMessageBox::Yes | QMessageBox::No, parent);
    question.setObjectName(QStringLiteral("saveCopyReplace"));
    question.setDefaultButton(QMessageBox::No);
    return question.exec() == QMessageBox::Yes;
}

// Where the user chose to keep the copy.
struct Target {
    QString path;         // empty after Cancel
    bool replace = false; // something is at path, and the user agreed to replace it
};

Target askForTarget(QWidget *parent, const QString &reportFilePath)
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
    for (;;) {
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return Target();
        const QString path = dialog.selectedFiles().first();
        const QFileInfo chosen(path);
        // The dialog asks before it names a file that is there, also through a link; a link that
        // names nothing it takes for a free name, though the copy would replace it.
        if (chosen.exists() || !chosen.isSymLink())
            return Target{path, chosen.exists()};
        if (replaceAsked(parent, dialog.windowTitle(), path))
            return Target{path, true};
        // After No, as in the dialog's own question, another name is chosen.
    }
}

} // namespace

void saveReportCopy(QWidget *parent, const QString &reportFilePath)
{
    const Target target = askForTarget(parent, reportFilePath);
    if (target.path.isEmpty())
        return;

    ReportCopy copy(reportFilePath, target.path, target.replace);
    {
        QProgressDialog progress(ReportCopy::tr("Saving a copy of the report..."),
                                 ReportCopy::tr("Cancel"), 0, progressSteps, parent);
        progress.setObjectName(QStringLiteral("saveCopyProgress"));
        progress.setWindowTitle(ReportCopy::tr("Save a Copy"));
        progress.setWindowModality(Qt::WindowModal);
        progress.setMinimumDuration(int(jobProgressDelay.count()));
        progress.setAutoReset(false);
        progress.setAutoClose(false);
        progress.setValue(0); // starts the clock of the minimum duration

        QEventLoop loop;
        QTimer refresh;
        refresh.setInterval(jobProgressInterval);
        QObject::connect(&refresh, &QTimer::timeout, &progress, [&] {
            const std::uint64_t total = copy.totalAmount();
            if (total > 0)
                progress.setValue(int(copy.processedAmount() * progressSteps / total));
        });
        QObject::connect(&progress, &QProgressDialog::canceled, &loop, [&] { copy.kill(); });
        QObject::connect(&copy, &ReportCopy::finished, &loop, &QEventLoop::quit);
        copy.start();
        refresh.start();
        // Ends early when the application quits: the copy is then abandoned and leaves nothing.
        loop.exec();
        refresh.stop();
        copy.stop();
        // The window goes with its copy here: hidden, it would still show itself once its
        // minimum duration had passed, over the box below and modal to it.
    }

    if (!copy.succeeded() && !copy.errorText().isEmpty()) {
        QMessageBox box(QMessageBox::Warning, ReportCopy::tr("Save a Copy"),
                        ReportCopy::tr("The copy of the report could not be saved as %1.\n\n%2")
                            .arg(QDir::toNativeSeparators(target.path), copy.errorText()),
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
