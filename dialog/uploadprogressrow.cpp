#include "uploadprogressrow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>

#include <algorithm>

namespace
{

const int progressSteps = 1000;

// The row's text. It asks for the width of its text on one line, but takes whatever room the
// window has beside the buttons. When that is too narrow, the text goes on two lines where the
// window has the height to spare for them, split where a remark in brackets begins or else where
// the lines come out most even; otherwise it stays on one line, without its remark when that
// makes it fit; and a line still too long is cut with an ellipsis. Once it has two lines it keeps
// them, so that the form does not jump as the figures change. The label's text stays whole, for
// assistive tools and the tooltip.
class FittedText : public QLabel
{
public:
    explicit FittedText(QWidget *parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

    void setWholeText(const QString &whole)
    {
        setText(whole);
        fit();
    }

    QSize sizeHint() const override
    {
        return QSize(fontMetrics().horizontalAdvance(text()), heightOf(lines)) + marginsSize();
    }

    QSize minimumSizeHint() const override
    {
        // An ellipsis wide: the rest of the row and the window decide how much more it gets,
        // never the other way round.
        const QFontMetrics metrics = fontMetrics();
        return QSize(std::min(metrics.horizontalAdvance(QChar(0x2026)),
                              metrics.horizontalAdvance(text())),
                     heightOf(lines)) +
               marginsSize();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        fit();
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QRect room = contentsRect();
        const QStringList shown = linesFor(room.size());
        const QFontMetrics metrics = fontMetrics();
        QRect line(room.left(), room.top() + (room.height() - heightOf(int(shown.size()))) / 2,
                   room.width(), metrics.height());
        for (const QString &piece : shown) {
            style()->drawItemText(&painter, line, Qt::AlignLeft | Qt::AlignVCenter, palette(),
                                  isEnabled(), piece, foregroundRole());
            line.translate(0, metrics.lineSpacing());
        }
    }

private:
    int heightOf(int lines) const
    {
        const QFontMetrics metrics = fontMetrics();
        return lines * metrics.height() + (lines - 1) * metrics.leading();
    }

    QSize marginsSize() const
    {
        const QMargins margins = contentsMargins();
        return QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
    }

    // Where a split in two lines goes, -1 when the text has no space.
    int splitPoint() const
    {
        const QString whole = text();
        const int remark = whole.indexOf(QStringLiteral(" ("));
        if (remark >= 0)
            return remark;
        const QFontMetrics metrics = fontMetrics();
        int split = -1;
        int widest = 0;
        for (int at = whole.indexOf(QLatin1Char(' ')); at >= 0;
             at = whole.indexOf(QLatin1Char(' '), at + 1)) {
            const int wider = std::max(metrics.horizontalAdvance(whole.left(at)),
                                       metrics.horizontalAdvance(whole.mid(at + 1)));
            if (split < 0 || wider < widest) {
                widest = wider;
                split = at;
            }
        }
        return split;
    }

    // The lines shown in room.
    QStringList linesFor(const QSize &room) const
    {
        const QFontMetrics metrics = fontMetrics();
        const QString whole = text();
        if (metrics.horizontalAdvance(whole) <= room.width())
            return {whole};
        const int split = splitPoint();
        QStringList shown;
        if (split >= 0 && room.height() >= heightOf(2)) {
            shown << whole.left(split) << whole.mid(split + 1);
        } else {
            // On one line a remark goes first: a figure cut off from its words tells nothing.
            const int remark = whole.indexOf(QStringLiteral(" ("));
            shown << (remark >= 0 && metrics.horizontalAdvance(whole.left(remark)) <= room.width()
                          ? whole.left(remark)
                          : whole);
        }
        for (QString &line : shown)
            line = metrics.elidedText(line, Qt::ElideRight, room.width());
        return shown;
    }

    // Whether the window can give the label a second line without growing: its height is more
    // than the least its layout needs at its width, by as much as the row would grow.
    bool roomForSecondLine() const
    {
        const QWidget *top = window();
        QLayout *layout = top->layout();
        if (!layout)
            return false;
        const QMargins margins = top->contentsMargins();
        const int least =
            (layout->hasHeightForWidth()
                 ? layout->minimumHeightForWidth(top->width() - margins.left() - margins.right())
                 : layout->minimumSize().height()) +
            margins.top() + margins.bottom();
        const int growth = std::max(0, heightOf(2) - contentsRect().height());
        return top->height() - least >= growth;
    }

    void fit()
    {
        const QRect room = contentsRect();
        const QStringList shown = linesFor(room.size());
        setToolTip(shown.join(QLatin1Char(' ')) != text() ? text() : QString());
        if (lines < 2 && fontMetrics().horizontalAdvance(text()) > room.width() &&
            splitPoint() >= 0 && roomForSecondLine()) {
            lines = 2;
            updateGeometry();
        }
        update();
    }

    // The lines it asks room for.
    int lines = 1;
};

// The row's bar asks for no more than its least width, so that the text beside it gives up room
// only when the bar has none more to give; it takes what is left over, with the spacer beside it.
class RowBar : public QProgressBar
{
public:
    explicit RowBar(QWidget *parent) : QProgressBar(parent)
    {
        setTextVisible(false);
        // As wide as two lines of text are high: in the window's least width, with the smallest
        // fonts, the buttons leave no more.
        setMinimumWidth(2 * fontMetrics().height());
    }

    QSize sizeHint() const override
    {
        return QSize(minimumWidth(), QProgressBar::sizeHint().height());
    }
};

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
    : window(dialog->window()), sizeBefore(window->size()), text(new FittedText(dialog)),
      bar(new RowBar(dialog)), cancel(new QPushButton(tr("Cancel"), dialog))
{
    text->setObjectName(QStringLiteral("uploadProgressText"));
    bar->setObjectName(QStringLiteral("uploadProgressBar"));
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
    // Where the window grew to make room for the row (and the user has not made it larger
    // since), it takes back its size, as far as its least size without the row allows.
    const QSize size = window->size();
    const QSize least = window->minimumSize();
    const bool wider = size.width() > sizeBefore.width() && size.width() <= least.width();
    const bool higher = size.height() > sizeBefore.height() && size.height() <= least.height();
    // Deleting a widget takes it out of its layout.
    delete cancel;
    delete bar;
    delete text;
    if ((!wider && !higher) || !window->isVisible() || window->isMaximized() ||
        window->isFullScreen())
        return;
    if (QLayout *layout = window->layout())
        layout->activate();
    window->resize(QSize(wider ? sizeBefore.width() : size.width(),
                         higher ? sizeBefore.height() : size.height())
                       .expandedTo(window->minimumSize()));
}

void UploadProgressRow::showPreparing(std::uint64_t done, std::uint64_t total)
{
    text->setVisible(true);
    bar->setVisible(true);
    cancel->setVisible(true);
    bar->setRange(0, total ? progressSteps : 0);
    if (total)
        bar->setValue(int(done * progressSteps / total));
    setFigures(tr("Preparing the report"));
}

void UploadProgressRow::show(std::uint64_t sent, std::uint64_t total,
                             std::uint64_t beforeCompression)
{
    // Shown first: a bar that is not visible tells assistive tools nothing of its value.
    text->setVisible(true);
    bar->setVisible(true);
    cancel->setVisible(true);
    // Short texts: the row must fit beside the buttons without widening the dialog.
    QString figures;
    if (total == 0) {
        figures = tr("Connecting...");
        bar->setRange(0, 0);
    } else if (sent >= total) {
        figures = tr("Waiting for the answer");
        bar->setRange(0, 0);
    } else if (beforeCompression) {
        figures = tr("%1 of %2 MB sent (%3 MB before compression)")
                      .arg(megabytes(sent), megabytes(total), megabytes(beforeCompression));
        bar->setRange(0, progressSteps);
        bar->setValue(int(sent * progressSteps / total));
    } else {
        figures = tr("%1 of %2 MB sent").arg(megabytes(sent), megabytes(total));
        bar->setRange(0, progressSteps);
        bar->setValue(int(sent * progressSteps / total));
    }
    setFigures(figures);
}

void UploadProgressRow::setFigures(const QString &figures)
{
    // The label tells assistive tools of its own new text; the bar is named by the figures, so
    // that its value comes with them.
    if (figures != text->text()) {
        static_cast<FittedText *>(text)->setWholeText(figures);
        bar->setAccessibleName(figures);
    }
}
