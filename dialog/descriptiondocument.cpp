#include "descriptiondocument.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextObjectInterface>
#include <QVariant>

namespace
{

// Stands in for the layout's own image handler, which reads an image it cannot find among the
// document's resources straight from the file its name gives.
class NoImage : public QObject, public QTextObjectInterface
{
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    using QObject::QObject;

    QSizeF intrinsicSize(QTextDocument *, int, const QTextFormat &) override { return {}; }
    void drawObject(QPainter *, const QRectF &, QTextDocument *, int, const QTextFormat &) override
    {
    }
};

} // namespace

DescriptionDocument::DescriptionDocument(QObject *parent) : QTextDocument(parent)
{
    QAbstractTextDocumentLayout *layout = documentLayout();
    layout->registerHandler(QTextFormat::ImageObject, new NoImage(layout));
}

QVariant DescriptionDocument::loadResource(int, const QUrl &)
{
    return QVariant();
}

QString descriptionText(const QTextDocument &document)
{
    QString text = document.toPlainText();
    text.remove(QChar::ObjectReplacementCharacter);
    return text;
}

#include "descriptiondocument.moc"
