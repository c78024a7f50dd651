#pragma once

#include <QString>
#include <QTextDocument>

// The description's document. The host's text may be rich text, and anyone who pastes into the
// editor may bring markup too; neither may make the program read a file or an address: no
// image, style sheet or background is ever loaded, and images take no room.
class DescriptionDocument : public QTextDocument
{
    Q_OBJECT

public:
    explicit DescriptionDocument(QObject *parent = nullptr);

protected:
    QVariant loadResource(int type, const QUrl &name) override;
};

// The document's text as it goes out in the report: plain text without the placeholder
// characters that stand for images and other objects, which mean nothing to a reader.
QString descriptionText(const QTextDocument &document);
