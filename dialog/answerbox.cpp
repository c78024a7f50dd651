#include "answerbox.h"

#include <QLayout>
#include <QScreen>

namespace
{

// Whether the box's label starts a new line at the unit `at`: at a line feed, a carriage return
// that no line feed follows, a line or paragraph separator, and the two characters that Qt's text
// document takes for the edges of a frame, all of which it shows as line breaks.
bool endsLine(const QString &text, int at)
{
    switch (text.at(at).unicode()) {
    case u'\n':
    case QChar::LineSeparator:
    case QChar::ParagraphSeparator:
    case 0xfdd0: // QTextBeginningOfFrame
    case 0xfdd1: // QTextEndOfFrame
        return true;
    case u'\r':
        return at + 1 == text.size() || text.at(at + 1) != QLatin1Char('\n');
    default:
        return false;
    }
}

// The length in code units of the answer's beginning that keeps within both limits, never
// splitting a character made of two code units; `characters` tells how many characters it has.
int beginningLength(const QString &answer, int characterLimit, int lineLimit, int &characters)
{
    characters = 0;
    int lines = 1;
    int length = 0;
    while (length < answer.size() && characters < characterLimit) {
        if (endsLine(answer, length) && ++lines > lineLimit)
            break;
        const QChar unit = answer.at(length);
        length += unit.isHighSurrogate() && length + 1 < answer.size() &&
                          answer.at(length + 1).isLowSurrogate()
                      ? 2
                      : 1;
        ++characters;
    }
    // A carriage return cut off from its line feed would end a line of its own.
    if (length < answer.size() && length > 0 && answer.at(length - 1) == QLatin1Char('\r')) {
        --length;
        --characters;
    }
    return length;
}

} // namespace

AnswerBox::AnswerBox(const QString &title, const QString &answer, QWidget *parent)
    : QMessageBox(QMessageBox::Information, title, QString(), QMessageBox::Ok, parent),
      answer(answer)
{
    setDefaultButton(QMessageBox::Ok);
    setTextFormat(Qt::PlainText);
    showBeginning(characterLimit);
}

void AnswerBox::showBeginning(int characters)
{
    const int length = beginningLength(answer, characters, lineLimit, shownCharacters);
    if (length >= answer.size()) {
        setText(answer);
        setInformativeText(QString());
        return;
    }
    // Only the beginning goes into the box: the label lays out all it is given.
    setText(answer.left(length) + QChar(0x2026));
    setInformativeText(tr("The server's answer is longer; only its beginning is shown."));
}

void AnswerBox::showEvent(QShowEvent *event)
{
    // The box takes its size here, for the screen it is shown on. Wide characters or long
    // lines may still make the beginning too tall for that screen: then less of it is shown.
    QMessageBox::showEvent(event);
    const QScreen *shownOn = screen();
    if (!shownOn)
        return;
    const QRect screenRoom = shownOn->availableGeometry();
    const int room = screenRoom.height() * 4 / 5;
    const int frameWidth = frameGeometry().width() - width();
    if (height() <= room && width() + frameWidth <= screenRoom.width())
        return;
    // Each text set here lays the box out again at once.
    while (height() > room && shownCharacters > 1)
        showBeginning(shownCharacters / 2);
    // On a small screen the box takes the screen's whole width, its frame aside.
    if (width() + frameWidth > screenRoom.width()) {
        const int narrower = screenRoom.width() - frameWidth;
        setFixedSize(narrower, layout()->hasHeightForWidth()
                                   ? layout()->totalHeightForWidth(narrower)
                                   : height());
    }
    // Placed again for its new size, within the screen.
    QDialog::showEvent(event);
}
