// The start-up reference: the same toolkit showing an empty dialog, and nothing else.
#include <QApplication>
#include <QDialog>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QDialog dialog;
    dialog.show();
    return application.exec();
}
