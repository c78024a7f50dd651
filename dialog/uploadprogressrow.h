#pragma once

#include <cstdint>

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

// How far an upload has gone, in the button row right after Upload: a short text, a bar and
// Cancel. It exists only while an upload shows its progress: made when it is first shown and
// destroyed, widgets and all, when the upload ends, so that the form at rest holds only its own
// items.
class UploadProgressRow
{
public:
    // dialog: the widgets' parent; row: the layout that holds `after`.
    UploadProgressRow(QWidget *dialog, QHBoxLayout *row, QWidget *after);
    ~UploadProgressRow();
    UploadProgressRow(const UploadProgressRow &) = delete;
    UploadProgressRow &operator=(const UploadProgressRow &) = delete;

    // sent and total: the request body's bytes so far and its whole size, 0 until known.
    void show(std::uint64_t sent, std::uint64_t total);
    QPushButton *cancelButton() const { return cancel; }

private:
    QLabel *text;
    QProgressBar *bar;
    QPushButton *cancel;
};
