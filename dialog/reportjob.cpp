#include "reportjob.h"

#include <QMetaObject>

void ReportJob::start()
{
    if (started)
        return;
    started = true;
    // Queued to this object's thread; dropped if the object is gone by then.
    job.start([this] { run(); },
              [this] {
                  QMetaObject::invokeMethod(
                      this, [this] { emit finished(); }, Qt::QueuedConnection);
              });
}
