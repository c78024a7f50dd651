#include "uploadprogressrow.h"

#include "orvelcrashreporter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>

namespace
{

const int progressSteps = 1000;

// Binary megabytes, as the file managers of Windows count them; no group separator, which
// would only widen the row.
QString megabytes(std::uint64_t bytes)
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(double(bytes) / (1024.0 * 1024.0), 'f', 1);
}

} // namespace

UploadProgressRow::UploadProgressRow(QWidget *dialog, QHBoxLayout *row, QWidget *after)
    : text(new QLabel(dialog)), bar(new QProgressBar(dialog)),
      cancel(new QPushButton(OrvelCrashReporter::tr("Cancel"), dialog))
{
    text->setObjectName(QStringLiteral("uploadProgressText"));
    bar->setObjectName(QStringLiteral("uploadProgressBar"));
    bar->setTextVisible(false);
    // Its own minimum is as wide as a line of text; the spacer beside it gives it room.
    bar->setMinimumWidth(3 * bar->fontMetrics().height());
    cancel->setObjectName(QStringLiteral("cancelUploadButton"));
    // Where the row stands, also in the order of Tab.
    const int index = row->indexOf(after) + 1;
    row->insertWidget(index, cancel);
    row->insertWidget(index, bar);
    row->insertWidget(index, text);
    QWidget::setTabOrder(after, cancel);
}

UploadProgressRow::~UploadProgressRow()
{
    // Deleting a widget takes it out of its layout.
    delete cancel;
    delete bar;
    delete text;
}

void UploadProgressRow::show(std::uint64_t sent, std::uint64_t total)
{
    // Shown first: a bar that is not visible tells assistive tools nothing of its value.
    text->setVisible(true);
    bar->setVisible(true);
    cancel->setVisible(true);
    // Short texts: the row must fit beside the buttons without widening the dialog.
    QString figures;
    if (total == 0) {
        figures = OrvelCrashReporter::tr("Connecting...");
        bar->setRange(0, 0);
    } else if (sent >= total) {
        figures = OrvelCrashReporter::tr("Waiting for the answer");
        bar->setRange(0, 0);
    } else {
        figures = OrvelCrashReporter::tr("%1 of %2 MB sent").arg(megabytes(sent), megabytes(total));
        bar->setRange(0, progressSteps);
        bar->setValue(int(sent * progressSteps / total));
    }
    // The label tells assistive tools of its own new text; the bar is named by the figures, so
    // that its value comes with them.
    if (figures != text->text()) {
        text->setText(figures);
        bar->setAccessibleName(figures);
    }
}
