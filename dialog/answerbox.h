#pragma once

#include <QMessageBox>
#include <QString>

// The information box that shows the server's answer after a successful upload. The answer is
// shown as plain text, whatever it holds: whoever answers, or stands between the server and
// the user, decides nothing about what the box shows or loads. Only its beginning is shown, and
// the box then says so; the box stays within the screen.
class AnswerBox : public QMessageBox
{
    Q_OBJECT

public:
    AnswerBox(const QString &title, const QString &answer, QWidget *parent = nullptr);

    // At most this many characters of an answer are shown.
    static const int characterLimit = 3000;
    // And at most this many lines.
    static const int lineLimit = 40;

protected:
    void showEvent(QShowEvent *event) override;

private:
    // Shows at most the first `characters` characters of the answer, and its first lines.
    void showBeginning(int characters);

    const QString answer;
    int shownCharacters = 0;
};
