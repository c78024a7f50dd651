#pragma once

class QDialog;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpacerItem;
class QTextEdit;
class QVBoxLayout;

// The widget tree of the report dialog. Every pointer is owned by the dialog's object tree, so
// deleting a DialogForm frees only the form itself. The members mean nothing before setupUi.
class DialogForm
{
public:
    QVBoxLayout *verticalLayout;
    QLabel *program;
    QLabel *label;
    QSpacerItem *verticalSpacer;
    QHBoxLayout *horizontalLayout_2;
    QLabel *label_2;
    QLineEdit *lineEdit;
    QHBoxLayout *horizontalLayout_3;
    QLabel *label_4;
    QLineEdit *lineEditEmail;
    QLabel *label_5;
    QLabel *label_3;
    QTextEdit *descriptionTextEdit;
    QHBoxLayout *horizontalLayout;
    QPushButton *uploadButton;
    QSpacerItem *horizontalSpacer;
    QPushButton *pushButtonDelete;
    QPushButton *pushButtonClose;

    // The dialog must not have a layout yet. Connects the dialog's on_<object>_<signal> slots.
    void setupUi(QDialog *dialog);
    void retranslateUi(QDialog *dialog);
};
