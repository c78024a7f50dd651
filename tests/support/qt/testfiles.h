#pragma once

// Whole-file reads and writes for the Qt tests, on either platform, and the text conversions
// between Qt and the plain test support.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

// Empty when the file cannot be read.
QByteArray readFile(const QString &path);

// Creates or replaces the file with content; false when it cannot be opened or any of it is not
// written, the last buffered bytes included (a full disk, a folder without write access).
bool writeFile(const QString &path, const QByteArray &content);

// The text as the UTF-16 units of the transmission's wide strings.
inline std::u16string wide(const QString &text)
{
    return text.toStdU16String();
}

// The words as the plain test support takes them (for example a server's options).
inline std::vector<std::string> toStdStrings(const QStringList &words)
{
    std::vector<std::string> converted;
    for (const QString &word : words)
        converted.push_back(word.toStdString());
    return converted;
}
