#pragma once

#include <QCoreApplication>
#include <QSize>

#include <cstdint>

class QString;

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

// How far an upload has gone, in the button row right after Upload: a short text, a bar and
// Cancel. It exists only while an upload shows its progress: made when it is first shown and
// destroyed, widgets and all, when the upload ends, so that the form at rest holds only its own
// items. It fits in the window's width, whatever the font and the figures: its text takes the
// room left beside the buttons, on two lines and cut short when need be. Should the window have
// grown for it all the same, the window takes its size back when the row goes.
class UploadProgressRow
{
    Q_DECLARE_TR_FUNCTIONS(UploadProgressRow)

public:
    // dialog: the widgets' parent; row: the layout that holds `after`.
    UploadProgressRow(QWidget *dialog, QHBoxLayout *row, QWidget *after);
    ~UploadProgressRow();
    UploadProgressRow(const UploadProgressRow &) = delete;
    UploadProgressRow &operator=(const UploadProgressRow &) = delete;

    // sent and total: the request body's bytes so far and its whole size, 0 until known;
    // beforeCompression: the dump's size when the body is compressed, otherwise 0.
    void show(std::uint64_t sent, std::uint64_t total, std::uint64_t beforeCompression = 0);
    // While a click waits for the dump's compression: its bytes compressed and their total.
    void showPreparing(std::uint64_t done, std::uint64_t total);
    QPushButton *cancelButton() const { return cancel; }

private:
    void setFigures(const QString &figures);

    QWidget *window;
    // The window's size before the row came.
    QSize sizeBefore;
    QLabel *text;
    QProgressBar *bar;
    QPushButton *cancel;
};
