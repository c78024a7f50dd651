#pragma once

#include <QString>

// Script lines and log fields between the harness and the preloaded driver are one line each:
// backslash escapes keep line feeds, tabs and carriage returns inside a field.

inline QString escaped(QString text)
{
    return text.replace('\\', "\\\\")
        .replace('\n', "\\n")
        .replace('\t', "\\t")
        .replace('\r', "\\r");
}

inline QString unescaped(const QString &text)
{
    QString result;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            result += text[i];
            continue;
        }
        const QChar next = text[++i];
        result += next == 'n'   ? QChar('\n')
                  : next == 't' ? QChar('\t')
                  : next == 'r' ? QChar('\r')
                                : next;
    }
    return result;
}
