#pragma once

#include <QString>
#include <QWidget>

// The dialog's child widget of type T named name (its object name); null when there is none.
template <typename T> T *child(QWidget *dialog, const char *name)
{
    return dialog->findChild<T *>(QString::fromLatin1(name));
}
