/*
 * Builds the crash report dialog's widgets and layouts and fills in their texts. setupUi creates
 * everything as children of the given dialog, calls retranslateUi for the texts, and connects the
 * dialog's slots by object name last, so that setting the first texts triggers none of those
 * slots. A small event filter on the long message label enlarges the window when the label is
 * shown, in case the wrapped text needs more height than the starting size gives.
 */
#include "dialogform.h"

#include "buildsettings.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QSpacerItem>
#include <QTextEdit>
#include <QVBoxLayout>

namespace
{

// Red text while the widget is enabled, in an active window or not, and grey when it is disabled.
// Only the two text roles are set, so the other colours still come from the surrounding palette.
QPalette hintPalette()
{
    QPalette palette;
    QBrush red(QColor(255, 0, 0, 255));
    red.setStyle(Qt::SolidPattern);
    palette.setBrush(QPalette::Active, QPalette::WindowText, red);
    palette.setBrush(QPalette::Active, QPalette::Text, red);
    palette.setBrush(QPalette::Inactive, QPalette::WindowText, red);
    palette.setBrush(QPalette::Inactive, QPalette::Text, red);
    QBrush grey(QColor(120, 120, 120, 255));
    grey.setStyle(Qt::SolidPattern);
    palette.setBrush(QPalette::Disabled, QPalette::WindowText, grey);
    palette.setBrush(QPalette::Disabled, QPalette::Text, grey);
    return palette;
}

// Keeps the widget's own height-for-width flag, as a designer form does.
QSizePolicy sizePolicyFor(QWidget *widget, QSizePolicy::Policy horizontal,
                          QSizePolicy::Policy vertical)
{
    QSizePolicy policy(horizontal, vertical);
    policy.setHorizontalStretch(0);
    policy.setVerticalStretch(0);
    // A new QSizePolicy has this flag off, so setting the policy without copying it would switch
    // height-for-width off for a widget that had it on.
    policy.setHeightForWidth(widget->sizePolicy().hasHeightForWidth());
    return policy;
}

// A word-wrapped label's height for its width is no part of its layout's minimum size, so a
// window of a fixed size can start too low for the label's whole text when the font is larger
// than the form was drawn with. When the label is shown (its window's layout is active by then
// and the window not yet on the screen), its window grows to the height that its layout needs at
// the window's width to give every widget at least its height for its width. The label owns it,
// so the dialog's children stay the form's widgets and layout.
class WholeTextHeight : public QObject
{
public:
    // Creating the object is enough: it installs itself, and as the label's child it is deleted
    // with the label.
    explicit WholeTextHeight(QWidget *label) : QObject(label) { label->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Spontaneous show events come from the window system, as when a minimized window is
        // restored; skipping them leaves alone a size the user has chosen since.
        if (event->type() == QEvent::Show && !event->spontaneous())
            growToHeightForWidth(static_cast<QWidget *>(watched)->window());
        // The event is only observed; returning true would keep it from the label.
        return false;
    }

private:
    // Only ever makes the window taller and keeps its width, since another width would wrap the
    // text differently and change the height needed.
    static void growToHeightForWidth(QWidget *window)
    {
        QLayout *layout = window->layout();
        if (!layout || !layout->hasHeightForWidth())
            return;
        // These are the window's own margins, outside the layout. The layout's margins of 11 are
        // already part of the height it returns, so adding them here would count them twice.
        const QMargins margins = window->contentsMargins();
        const int height =
            layout->minimumHeightForWidth(window->width() - margins.left() - margins.right()) +
            margins.top() + margins.bottom();
        // For example, at a width of 487 without window margins, a needed height of 410 turns 487
        // x 364 into 487 x 410, while a needed 350 changes nothing.
        if (height > window->height())
            window->resize(window->width(), height);
    }
};

// The row has no parent yet; it belongs to the dialog's layout only once setupUi passes it to
// addLayout.
QHBoxLayout *rowLayout(const char *name)
{
    auto *row = new QHBoxLayout();
    row->setSpacing(6);
    row->setObjectName(QString::fromUtf8(name));
    return row;
}

} // namespace

// Call once for a dialog that has no layout yet. The dialog owns the widgets, so the form's
// pointers are valid only as long as the dialog lives.
void DialogForm::setupUi(QDialog *dialog)
{
    // A name the dialog already has is kept.
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QString::fromUtf8("Dialog"));
    // Only the starting size: WholeTextHeight may raise the height when the label is shown.
    dialog->resize(487, 364);

    // Passing the dialog installs this as its layout, which is the one WholeTextHeight finds
    // through window->layout().
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setSpacing(6);
    verticalLayout->setContentsMargins(11, 11, 11, 11);
    verticalLayout->setObjectName(QString::fromUtf8("verticalLayout"));

    program = new QLabel(dialog);
    program->setObjectName(QString::fromUtf8("program"));
    program->setSizePolicy(sizePolicyFor(program, QSizePolicy::Preferred, QSizePolicy::Preferred));
    // Only size and underline are set, so the family still follows the dialog's font.
    QFont headingFont;
    headingFont.setPointSize(14);
    headingFont.setUnderline(false);
    program->setFont(headingFont);
    program->setAlignment(Qt::AlignCenter);
    verticalLayout->addWidget(program);

    label = new QLabel(dialog);
    label->setObjectName(QString::fromUtf8("label"));
    label->setSizePolicy(sizePolicyFor(label, QSizePolicy::Preferred, QSizePolicy::Expanding));
    label->setWordWrap(true);
    // Without this the end of the message could be cut off with a large font, because the layout's
    // minimum size leaves out the wrapped height.
    new WholeTextHeight(label);
    verticalLayout->addWidget(label);

    // The 34 pixels are a preferred height: the gap takes a share of spare room and can shrink to
    // nothing when the window is tight.
    verticalSpacer = new QSpacerItem(0, 34, QSizePolicy::Minimum, QSizePolicy::Expanding);
    verticalLayout->addItem(verticalSpacer);

    horizontalLayout_2 = rowLayout("horizontalLayout_2");
    label_2 = new QLabel(dialog);
    label_2->setObjectName(QString::fromUtf8("label_2"));
    horizontalLayout_2->addWidget(label_2);
    lineEdit = new QLineEdit(dialog);
    lineEdit->setObjectName(QString::fromUtf8("lineEdit"));
    // Read-only rather than disabled, so the text can still be selected and copied.
    lineEdit->setReadOnly(true);
    horizontalLayout_2->addWidget(lineEdit);
    verticalLayout->addLayout(horizontalLayout_2);

    horizontalLayout_3 = rowLayout("horizontalLayout_3");
    label_4 = new QLabel(dialog);
    label_4->setObjectName(QString::fromUtf8("label_4"));
    horizontalLayout_3->addWidget(label_4);
    lineEditEmail = new QLineEdit(dialog);
    lineEditEmail->setObjectName(QString::fromUtf8("lineEditEmail"));
    lineEditEmail->setReadOnly(false);
    horizontalLayout_3->addWidget(lineEditEmail);
    label_5 = new QLabel(dialog);
    label_5->setObjectName(QString::fromUtf8("label_5"));
    label_5->setPalette(hintPalette());
    horizontalLayout_3->addWidget(label_5);
    verticalLayout->addLayout(horizontalLayout_3);

    label_3 = new QLabel(dialog);
    label_3->setObjectName(QString::fromUtf8("label_3"));
    verticalLayout->addWidget(label_3);
    descriptionTextEdit = new QTextEdit(dialog);
    descriptionTextEdit->setObjectName(QString::fromUtf8("descriptionTextEdit"));
    verticalLayout->addWidget(descriptionTextEdit);

    horizontalLayout = rowLayout("horizontalLayout");
    uploadButton = new QPushButton(dialog);
    uploadButton->setObjectName(QString::fromUtf8("uploadButton"));
    horizontalLayout->addWidget(uploadButton);
    // Takes all the spare width, which keeps Upload at the left edge and the other two buttons at
    // the right.
    horizontalSpacer = new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout->addItem(horizontalSpacer);
    pushButtonDelete = new QPushButton(dialog);
    pushButtonDelete->setObjectName(QString::fromUtf8("pushButtonDelete"));
    horizontalLayout->addWidget(pushButtonDelete);
    pushButtonClose = new QPushButton(dialog);
    pushButtonClose->setObjectName(QString::fromUtf8("pushButtonClose"));
    horizontalLayout->addWidget(pushButtonClose);
    verticalLayout->addLayout(horizontalLayout);

    // Every widget must exist by now, since retranslateUi uses them all without a check.
    retranslateUi(dialog);

    // Enter in a one-line field presses Upload; in the description it starts a new line.
    uploadButton->setDefault(true);

    // Connects slots named on_OBJECT_SIGNAL, such as on_uploadButton_clicked, to the child with
    // that object name. Renaming an object above therefore breaks its connection without a compile
    // error.
    QMetaObject::connectSlotsByName(dialog);
}

// Sets every text anew, the program name and the description included, so a later call replaces
// what was put or typed there. The context "Dialog" and the English text together are the key into
// the translations: changing either one loses the translation until the catalogue matches again.
void DialogForm::retranslateUi(QDialog *dialog)
{
    dialog->setWindowTitle(
        QCoreApplication::translate("Dialog", "Vistrel crash reporter", nullptr));
    program->setText(QCoreApplication::translate("Dialog", "Program Name", nullptr));
    // The two address macros must be string literals, since the compiler joins them with the text
    // around them. They become part of the lookup key, so a build with another address needs
    // translations made for that address.
    label->setText(QCoreApplication::translate(
        "Dialog",
        "An unexpected error has occured during sofware execution, and we apologize for "
        "that.\n\nTo help improve this software, please upload the report file or send it "
        "to " CONTACT_EMAIL_ADDRESS ".\nNote: This email is used for crash reports only and "
        "messages sent to it will not receive a reply. For support, please use the contact "
        "page located at " CONTACT_PAGE_ADDRESS ".\n\nThe report only contains technical "
        "information on the running environment and software internal details. No personal "
        "details are included in it.",
        nullptr));
    label_2->setText(QCoreApplication::translate("Dialog", "Report file:", nullptr));
    label_4->setText(QCoreApplication::translate("Dialog", "Email:", nullptr));
    lineEditEmail->setPlaceholderText(QString());
    label_5->setText(QCoreApplication::translate(
        "Dialog", "(Your email is important if we need to contact you)", nullptr));
    label_3->setText(QCoreApplication::translate(
        "Dialog",
        "Please describe what you were doing in the software when this error occured:", nullptr));
    // One empty paragraph in a set font; setHtml replaces the whole document, not just its text.
    descriptionTextEdit->setHtml(QCoreApplication::translate(
        "Dialog",
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" "
        "\"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
        "<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\n"
        "p, li { white-space: pre-wrap; }\n"
        "</style></head><body style=\" font-family:'MS Shell Dlg 2'; font-size:8.25pt; "
        "font-weight:400; font-style:normal;\">\n"
        "<p style=\"-qt-paragraph-type:empty; margin-top:0px; margin-bottom:0px; "
        "margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;\"><br "
        "/></p></body></html>",
        nullptr));
    uploadButton->setText(QCoreApplication::translate("Dialog", "Upload", nullptr));
    pushButtonDelete->setText(QCoreApplication::translate("Dialog", "Delete report", nullptr));
    pushButtonClose->setText(QCoreApplication::translate("Dialog", "Close", nullptr));
}
