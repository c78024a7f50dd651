#include "reportdestination.h"

#include "buildsettings.h"

#include <string_view>

ReportDestination defaultReportDestination()
{
    // The dump holds process memory and the comments an e-mail address: https unless the
    // vendor built for a collector on the local machine or network.
    return {u"" REPORT_SERVER_SCHEME "://" REPORT_SERVER_HOST REPORT_UPLOAD_PATH, u"checkpoint",
            makePlatformTransport(), std::string_view(REPORT_UPLOAD_ENCODING) == "gzip"};
}
