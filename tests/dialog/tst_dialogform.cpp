/*
 * Checks the dialog that DialogForm::setupUi() builds: its embedded window icon, member layout,
 * object tree, layouts, widget settings, texts and starting size. Most tests create a Built, which
 * runs setupUi() on a new dialog, and then compare the live widgets with literal values, so a
 * deliberate change to the form needs the same change here. The tests with a _data function run
 * once per row, each row with its own dialog. Only wholeText() shows the dialog, because label
 * heights depend on real layout and fonts.
 */
#include "buildsettings.h"
#include "dialogform.h"

#include <QDialog>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResource>
#include <QSpacerItem>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cstddef>

class TestDialogForm : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the slots in the order declared. This one stays first so that it finds the
    // resource before any setupUi() call has been made.
    void windowIconResource();
    void memberOrder();
    void objectTree();
    void layoutItems();
    void layoutSettings();
    void widgetSettings();
    void hintPalette();
    void texts_data();
    void texts();
    void initialContent();
    void existingNameKept();
    void wholeText_data();
    void wholeText();
};

namespace
{

// A fresh dialog per test, so a test that changes the tree affects no other.
struct Built {
    // The dialog owns the widgets and layouts, while form only points at them. Those pointers are
    // valid as long as this dialog lives, so a test must keep its Built until it has finished with
    // them.
    QDialog dialog;
    DialogForm form;
    Built() { form.setupUi(&dialog); }
};

// The first label lower than its text needs at its width, as "name: height < needed"; empty
// when every label has its height. wrapping counts the labels whose height depends on width.
QString shortLabel(QWidget &dialog, int *wrapping = nullptr)
{
    // A needed height of zero or less is neither counted nor reported. The search stops at the
    // first short label, so the count in wrapping is complete only when the result is empty; it is
    // added to, so the caller must start it at zero.
    for (QLabel *label : dialog.findChildren<QLabel *>()) {
        const int needed = label->heightForWidth(label->width());
        if (wrapping && needed > 0)
            ++*wrapping;
        if (label->height() < needed)
            return label->objectName() + ": " + QString::number(label->height()) + " < " +
                   QString::number(needed);
    }
    return QString();
}

QString nameOf(QObject *object)
{
    // Gives the class and the object name, as in "QLabel#program", so a wrong widget type shows up
    // in a comparison as clearly as a wrong name.
    return object
               ? QString::fromLatin1(object->metaObject()->className()) + '#' + object->objectName()
               : QStringLiteral("null");
}

} // namespace

void TestDialogForm::windowIconResource()
{
    // No dialog exists yet: the resource was registered by static initialisation.
    QResource resource(QStringLiteral(":/UI/mosaique.png"));
    QVERIFY(resource.isValid());
    // Stored uncompressed, the resource's size is that of the PNG itself, which is why it can be
    // compared with a byte count on the next line.
    QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
    QCOMPARE(resource.size(), qint64(3408));

    // Reads the icon through the resource path like an ordinary file and compares it with the file
    // on disk named by the build, so a stale or altered copy fails.
    QFile file(resource.absoluteFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QFile source(QStringLiteral(WINDOW_ICON_SOURCE));
    QVERIFY(source.open(QIODevice::ReadOnly));
    QCOMPARE(bytes, source.readAll());

    // IHDR: width, height, bit depth 8, colour type 6 (RGBA), interlace 0.
    QCOMPARE(bytes.mid(12, 4), QByteArray("IHDR"));
    // A PNG begins with an 8-byte signature, then each chunk has a 4-byte length and a 4-byte
    // type. The first type is therefore at 12 and its 13 bytes of data begin at 16.
    QCOMPARE(bytes.mid(16, 13), QByteArray::fromHex("00000080000000800806000000"));

    // Decoding the picture as well shows that the image reader accepts it, which the header bytes
    // alone do not.
    const QImage image(resource.absoluteFilePath());
    QCOMPARE(image.size(), QSize(128, 128));
    QVERIFY(image.hasAlphaChannel());
}

void TestDialogForm::memberOrder()
{
    // Listed in the order the members must be declared in. Moving, inserting or removing one
    // shifts the offsets after it.
    const std::size_t offsets[] = {
        offsetof(DialogForm, verticalLayout),
        offsetof(DialogForm, program),
        offsetof(DialogForm, label),
        offsetof(DialogForm, verticalSpacer),
        offsetof(DialogForm, horizontalLayout_2),
        offsetof(DialogForm, label_2),
        offsetof(DialogForm, lineEdit),
        offsetof(DialogForm, horizontalLayout_3),
        offsetof(DialogForm, label_4),
        offsetof(DialogForm, lineEditEmail),
        offsetof(DialogForm, label_5),
        offsetof(DialogForm, label_3),
        offsetof(DialogForm, descriptionTextEdit),
        offsetof(DialogForm, horizontalLayout),
        offsetof(DialogForm, uploadButton),
        offsetof(DialogForm, horizontalSpacer),
        offsetof(DialogForm, pushButtonDelete),
        offsetof(DialogForm, pushButtonClose),
    };
    // Each member is a single pointer with no gap before it: with 8-byte pointers label_2, at
    // index 5, must be at offset 40.
    for (std::size_t i = 0; i < std::size(offsets); ++i)
        QCOMPARE(offsets[i], i * sizeof(void *));
    // The loop cannot notice a member added after the last one; the total size does. Eighteen
    // pointers of 8 bytes make 144.
    QCOMPARE(sizeof(DialogForm), std::size(offsets) * sizeof(void *));
}

void TestDialogForm::objectTree()
{
    Built built;
    QCOMPARE(built.dialog.objectName(), QStringLiteral("Dialog"));
    QCOMPARE(built.dialog.size(), QSize(487, 364));

    // Direct children only, in the order they were added. The three row layouts are missing from
    // the list because they belong to verticalLayout, and the spacers because they are not
    // QObjects.
    QStringList children;
    for (QObject *child : built.dialog.children())
        children << nameOf(child);
    QCOMPARE(children, QStringList({
                           "QVBoxLayout#verticalLayout",
                           "QLabel#program",
                           "QLabel#label",
                           "QLabel#label_2",
                           "QLineEdit#lineEdit",
                           "QLabel#label_4",
                           "QLineEdit#lineEditEmail",
                           "QLabel#label_5",
                           "QLabel#label_3",
                           "QTextEdit#descriptionTextEdit",
                           "QPushButton#uploadButton",
                           "QPushButton#pushButtonDelete",
                           "QPushButton#pushButtonClose",
                       }));

    const DialogForm &f = built.form;
    // All members except the two spacers, which have no object name to be found by.
    const QList<QObject *> members = {
        f.verticalLayout,
        f.program,
        f.label,
        f.horizontalLayout_2,
        f.label_2,
        f.lineEdit,
        f.horizontalLayout_3,
        f.label_4,
        f.lineEditEmail,
        f.label_5,
        f.label_3,
        f.descriptionTextEdit,
        f.horizontalLayout,
        f.uploadButton,
        f.pushButtonDelete,
        f.pushButtonClose,
    };
    for (QObject *member : members) {
        // The search is recursive, so it reaches the nested layouts too. Exactly one hit proves
        // that the name is unique and that the member points at the object bearing it.
        const QList<QObject *> named = built.dialog.findChildren<QObject *>(member->objectName());
        QCOMPARE(named.size(), 1);
        QCOMPARE(named.first(), member);
    }
}

void TestDialogForm::layoutItems()
{
    Built built;
    const DialogForm &f = built.form;
    QCOMPARE(built.dialog.layout(), f.verticalLayout);

    // Lists what a layout holds as bare addresses, since widgets, layouts and spacers share no
    // useful base. The item pointer itself would not do: QLayoutItem is the second base of
    // QLayout, so its address differs from that of the layout the form points at.
    const auto items = [](QLayout *layout) {
        QList<void *> list;
        for (int i = 0; i < layout->count(); ++i) {
            QLayoutItem *item = layout->itemAt(i);
            // A failing QCOMPARE returns without a value, which a lambda that returns a list
            // cannot do. The inner lambda returns nothing; a failure is still recorded, but the
            // listing goes on.
            [&] {
                // No alignment means the item fills its cell, and zero stretch leaves the sharing
                // of space to the size policies checked in layoutSettings() and widgetSettings().
                QCOMPARE(int(item->alignment()), 0);
                if (auto *box = qobject_cast<QBoxLayout *>(layout))
                    QCOMPARE(box->stretch(i), 0);
            }();
            if (item->widget())
                list << item->widget();
            else if (item->layout())
                list << item->layout();
            else
                list << item->spacerItem();
        }
        return list;
    };
    // Order matters here: it is the order from top to bottom, and in the rows below the order
    // along the row.
    QCOMPARE(items(f.verticalLayout),
             QList<void *>({f.program, f.label, f.verticalSpacer, f.horizontalLayout_2,
                            f.horizontalLayout_3, f.label_3, f.descriptionTextEdit,
                            f.horizontalLayout}));
    QCOMPARE(items(f.horizontalLayout_2), QList<void *>({f.label_2, f.lineEdit}));
    QCOMPARE(items(f.horizontalLayout_3), QList<void *>({f.label_4, f.lineEditEmail, f.label_5}));
    QCOMPARE(items(f.horizontalLayout), QList<void *>({f.uploadButton, f.horizontalSpacer,
                                                       f.pushButtonDelete, f.pushButtonClose}));
}

void TestDialogForm::layoutSettings()
{
    Built built;
    const DialogForm &f = built.form;
    QCOMPARE(f.verticalLayout->spacing(), 6);
    QCOMPARE(f.verticalLayout->contentsMargins(), QMargins(11, 11, 11, 11));
    for (QHBoxLayout *row : {f.horizontalLayout_2, f.horizontalLayout_3, f.horizontalLayout})
        QCOMPARE(row->spacing(), 6);

    // The 34 pixels are a preference. An Expanding spacer may shrink to nothing, so it can give
    // its height up to the labels, and it takes spare height when there is some.
    QCOMPARE(f.verticalSpacer->sizeHint(), QSize(0, 34));
    QCOMPARE(f.verticalSpacer->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
    QCOMPARE(f.verticalSpacer->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    // Needs no width of its own and takes what is spare, which keeps the upload button apart from
    // the other two.
    QCOMPARE(f.horizontalSpacer->sizeHint(), QSize(0, 0));
    QCOMPARE(f.horizontalSpacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(f.horizontalSpacer->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
}

void TestDialogForm::widgetSettings()
{
    Built built;
    const DialogForm &f = built.form;

    const QSizePolicy heading = f.program->sizePolicy();
    QCOMPARE(heading.horizontalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(heading.verticalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(heading.controlType(), QSizePolicy::DefaultType);
    QCOMPARE(heading.horizontalStretch(), 0);
    QCOMPARE(heading.verticalStretch(), 0);
    // 0x84 is Qt::AlignHCenter (0x04) together with Qt::AlignVCenter (0x80).
    QCOMPARE(int(f.program->alignment()), 0x84);
    const QFont font = f.program->font();
    QCOMPARE(font.pointSize(), 14);
    QVERIFY(!font.underline());
    // Only the size is the heading's own; family and weight must still follow the dialog's font.
    QCOMPARE(font.family(), built.dialog.font().family());
    QCOMPARE(font.weight(), built.dialog.font().weight());

    const QSizePolicy explanation = f.label->sizePolicy();
    QCOMPARE(explanation.horizontalPolicy(), QSizePolicy::Preferred);
    // The explanation competes with the spacer above the rows for spare height, and it wraps, so
    // the height it needs grows as the dialog gets narrower.
    QCOMPARE(explanation.verticalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(explanation.horizontalStretch(), 0);
    QCOMPARE(explanation.verticalStretch(), 0);
    QVERIFY(f.label->wordWrap());

    QVERIFY(f.lineEdit->isReadOnly());
    QVERIFY(!f.lineEditEmail->isReadOnly());
    // The default button is the one Enter presses in the dialog, so it must be the upload and not
    // the deletion.
    QVERIFY(f.uploadButton->isDefault());
    QVERIFY(!f.pushButtonDelete->isDefault());
    QVERIFY(!f.pushButtonClose->isDefault());
}

void TestDialogForm::hintPalette()
{
    Built built;
    const QPalette palette = built.form.label_5->palette();
    const QColor red(255, 0, 0, 255), grey(120, 120, 120, 255);
    // Both text roles are set, and in all three colour groups, so the hint is red whether or not
    // the window is active and grey only when disabled.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text}) {
        for (auto [group, colour] :
             {std::pair{QPalette::Active, red}, std::pair{QPalette::Inactive, red},
              std::pair{QPalette::Disabled, grey}}) {
            QCOMPARE(palette.brush(group, role).color(), colour);
            QCOMPARE(palette.brush(group, role).style(), Qt::SolidPattern);
        }
    }
    // Only the hint has a palette of its own.
    for (QWidget *widget : built.dialog.findChildren<QWidget *>())
        QCOMPARE(widget->testAttribute(Qt::WA_SetPalette), widget == built.form.label_5);
}

void TestDialogForm::texts_data()
{
    // A row names an object, one of its Qt properties and the exact text expected there.
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("text");

    QTest::newRow("window title") << "Dialog"
                                  << "windowTitle"
                                  << "Vistrel crash reporter";
    QTest::newRow("heading") << "program"
                             << "text"
                             << "Program Name";
    // The contact macros must expand to string literals, because they are joined with their
    // neighbours at compile time.
    QTest::newRow("explanation")
        << "label"
        << "text"
        << "An unexpected error has occured during sofware execution, and we apologize for "
           "that.\n\nTo help improve this software, please upload the report file or send it "
           "to " CONTACT_EMAIL_ADDRESS ".\nNote: This email is used for crash reports only and "
           "messages sent to it will not receive a reply. For support, please use the contact "
           "page located at " CONTACT_PAGE_ADDRESS ".\n\nThe report only contains technical "
           "information on the running environment and software internal details. No "
           "personal details are included in it.";
    QTest::newRow("report file caption") << "label_2"
                                         << "text"
                                         << "Report file:";
    QTest::newRow("report file") << "lineEdit"
                                 << "text"
                                 << "";
    QTest::newRow("email caption") << "label_4"
                                   << "text"
                                   << "Email:";
    QTest::newRow("email") << "lineEditEmail"
                           << "text"
                           << "";
    QTest::newRow("email placeholder") << "lineEditEmail"
                                       << "placeholderText"
                                       << "";
    QTest::newRow("email hint") << "label_5"
                                << "text"
                                << "(Your email is important if we need to contact you)";
    QTest::newRow("description request")
        << "label_3"
        << "text"
        << "Please describe what you were doing in the software when this error occured:";
    // Read as plain text, so the comparison does not depend on the HTML the editor keeps for its
    // empty document.
    QTest::newRow("description") << "descriptionTextEdit"
                                 << "plainText"
                                 << "";
    QTest::newRow("upload") << "uploadButton"
                            << "text"
                            << "Upload";
    QTest::newRow("delete") << "pushButtonDelete"
                            << "text"
                            << "Delete report";
    QTest::newRow("close") << "pushButtonClose"
                           << "text"
                           << "Close";
}

void TestDialogForm::texts()
{
    QFETCH(QString, object);
    QFETCH(QString, property);
    QFETCH(QString, text);
    Built built;
    // findChild() looks only below the dialog, so the dialog itself has to be picked by its name.
    QObject *target =
        object == "Dialog" ? &built.dialog : built.dialog.findChild<QObject *>(object);
    QVERIFY(target);
    // Reading through the meta-object lets one test serve labels, buttons, edits and the window
    // title without casts.
    QCOMPARE(target->property(property.toLatin1()).toString(), text);
}

void TestDialogForm::initialContent()
{
    Built built;
    QTextDocument *document = built.form.descriptionTextEdit->document();
    // An empty QTextDocument still has one block, so one is the least there can be; two would mean
    // an extra empty line in the editor.
    QCOMPARE(document->blockCount(), 1);
    QVERIFY(document->toPlainText().isEmpty());
    // The empty document carries the form's body font.
    const QTextCharFormat format = QTextCursor(document).charFormat();
    // The format records the family that was asked for, so this holds even where no such font is
    // installed.
    QCOMPARE(format.font().family(), QStringLiteral("MS Shell Dlg 2"));
    QCOMPARE(format.fontPointSize(), 8.25);
}

// The counterpart of objectTree(), where a dialog without a name is called "Dialog": a name given
// before setupUi() must survive it.
void TestDialogForm::existingNameKept()
{
    QDialog named;
    named.setObjectName(QStringLiteral("ReportWindow"));
    DialogForm form;
    form.setupUi(&named);
    QCOMPARE(named.objectName(), QStringLiteral("ReportWindow"));
}

void TestDialogForm::wholeText_data()
{
    QTest::addColumn<int>("pointSize"); // 0: the application's font
    // The form fits in the size it was designed for: 1 yes, 0 no, -1 as the application's font
    // has it (Windows' dialog font, which the form was made for, fits; Linux's larger one not).
    QTest::addColumn<int>("formFits");
    QTest::newRow("application font") << 0 << -1;
    // The two fixed sizes force each branch of wholeText() whatever font the machine has: 12
    // points must make the dialog grow, 5 points must leave it at its designed size.
    QTest::newRow("12 points") << 12 << 0;
    QTest::newRow("5 points") << 5 << 1;
}

// The shown dialog starts at the smallest height that gives every label its height for its
// width, and no smaller than the form's own size.
void TestDialogForm::wholeText()
{
    QFETCH(int, pointSize);
    QFETCH(int, formFits);
    Built built;
    if (pointSize > 0) {
        QFont font = built.dialog.font();
        font.setPointSize(pointSize);
        // Set before the dialog is shown, so the start size is worked out with it. Children
        // inherit the new size, except the heading, which keeps its own 14 points.
        built.dialog.setFont(font);
    }
    built.dialog.show();
    // Read straight after show(), so the growth must already be done by then and not left to a
    // later event.
    const QSize start = built.dialog.size();
    const QString size = QString::number(start.width()) + " x " + QString::number(start.height());
    QVERIFY2(start.width() >= 487 && start.height() >= 364, qPrintable(size));
    int wrapping = 0;
    const QString shortOne = shortLabel(built.dialog, &wrapping);
    QVERIFY2(shortOne.isEmpty(), qPrintable(shortOne + " in " + size));
    // Guards against an empty success: without any label measured, shortLabel() would report
    // nothing short either.
    QVERIFY(wrapping > 0);

    // Every label is whole at the start size (above): one that starts at the form's own size
    // fits it.
    if (formFits == 1 || (formFits == -1 && start == QSize(487, 364))) {
        QCOMPARE(start, QSize(487, 364));
    } else {
        // The form's own height cuts the text off here, and the start height is the least that
        // does not.
        QVERIFY2(start.height() > 364, qPrintable(size));
        // One pixel less must cut some label off: a start height of 400 would be tried again at
        // 399. This also requires that the dialog can still be made smaller than its start height.
        built.dialog.resize(start.width(), start.height() - 1);
        // The window system may apply a new size late, so the check waits for it before the labels
        // are measured again.
        QTRY_COMPARE(built.dialog.height(), start.height() - 1);
        QVERIFY2(!shortLabel(built.dialog).isEmpty(), qPrintable(size));
    }
}

// Supplies main() with an application object, which widgets need. The class is declared in a
// source file, so its moc output has to be included after it.
QTEST_MAIN(TestDialogForm)
#include "tst_dialogform.moc"
