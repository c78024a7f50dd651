// Linked into the test build crashreporter-tls only, never into the shipped program: once the
// application object exists, the program trusts the test authority in the PEM file named by
// CRASHREPORTER_TEST_AUTHORITY, beside the system's (through the tests' trust object).

#include "testtrust.h"

#include <QCoreApplication>
#include <QFile>

namespace
{

void trustTestAuthority()
{
    QFile file(qEnvironmentVariable("CRASHREPORTER_TEST_AUTHORITY"));
    if (file.open(QIODevice::ReadOnly))
        trustTestCertificate(file.readAll().toStdString());
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(trustTestAuthority)
