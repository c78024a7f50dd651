// A whole submission to the reference collector (collector/upload.php under php -S): what the
// submitter sends is what the collector stores, and the collector's answer is the response text.
// Over plain http, and over https the whole way: the platform's transport, trusting the tests'
// own authority, in front of the collector a TLS server on loopback that forwards to it.

#include "reportsubmitter.h"

#include "loopbackserver.h"
#include "testservers.h"
#include "testtrust.h"
#include "widetext.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{

// The parameter picks the scheme: false sends over plain http straight to the collector, true
// sends over https to the front server, which forwards to it.
class ReferenceCollector : public testing::TestWithParam<bool>
{
};

TEST_P(ReferenceCollector, StoresTheFieldsAndTheDumpByteForByte)
{
    const bool secure = GetParam();
    TemporaryDirectory data;
    TemporaryDirectory folder;
    LoopbackServer collector;
    ASSERT_TRUE(startReferenceCollector(collector, data.path())) << "the collector did not start";

    std::unique_ptr<HttpTransport> transport = makePlatformTransport();
    std::string url = collector.url("/upload.php");
    LoopbackServer front;
    if (secure) {
        const std::string certificates = folder.file("certificates");
        ASSERT_TRUE(runHelper({supportDirectory() + "/make_test_certificates.sh", certificates}));
        // The authority comes from the helper run just above, so a transport with the platform's
        // usual trust would not know it. The transport is rebuilt around ca.pem, which can be read
        // only once the script has written it.
        transport = makeTrustingTransport(readWholeFile(certificates + "/ca.pem"));
        ASSERT_TRUE(transport);
        ASSERT_TRUE(startScriptedServer(front, {"--tls", certificates + "/server.pem",
                                                certificates + "/server.key", "--default",
                                                "forward", std::to_string(collector.port())}));
        // The host has to be one the certificate check can match: the IP address where the
        // platform compares those, the name localhost elsewhere.
        url = "https://" +
              std::string(certificateCheckMatchesIpAddresses() ? "127.0.0.1" : "localhost") + ":" +
              std::to_string(front.port()) + "/upload.php";
    }

    std::string content(300 * 1024 + 5, '\0');
    // Keeps bits 11 to 18 of the product, so neighbouring bytes differ widely: i = 0 gives 0x00
    // and i = 1 gives 0xEF.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 2654435761u) >> 11);
    // Six bytes replace six, so the length stays 307205. They resemble the start of a multipart
    // boundary line, so a reader that cut the dump there would fail the comparison below.
    content.replace(64, 6, "\r\n--\r\n");
    const std::string dump = folder.file("crash 1.dmp");
    writeWholeFile(dump, content);

    const ParameterMap fields{{u"comments_", u"me@example.org\nIt froze while saving caf\u00E9"},
                              {u"os", u"Windows 10 (build 19045)"},
                              {u"prod", u"Vistrel Studio"},
                              {u"ver", u"2.4.1"}};
    ReportSubmitter submitter(wide(folder.file("checkpoint")), *transport);
    const SubmitOutcome outcome = submitter.submit(wide(url), fields, wide(dump));
    ASSERT_EQ(outcome.result, SubmitResult::Succeeded) << outcome.failure.detail;
    const WideString &text = outcome.responseText;

    std::vector<std::filesystem::path> reports;
    for (const auto &entry : std::filesystem::directory_iterator(data.path()))
        reports.push_back(entry.path());
    // Has to end the test on failure, because the lines below index reports[0].
    ASSERT_EQ(reports.size(), 1u);
    const std::string id = reports[0].filename().string();
    EXPECT_EQ(text, wide("Thank you! Your crash report was received as report " + id + "."));
    // Compared inside EXPECT_TRUE so that a mismatch does not print some 300 KiB of binary.
    EXPECT_TRUE(readWholeFile((reports[0] / "report.dmp").string()) == content);

    const std::string record = readWholeFile((reports[0] / "report.json").string());
    for (const char *stored :
         {"\"prod\": \"Vistrel Studio\"", "\"ver\": \"2.4.1\"",
          "\"os\": \"Windows 10 (build 19045)\"",
          "\"comments_\": \"me@example.org\\nIt froze while saving caf\xC3\xA9\"",
          "\"filename\": \"crash 1.dmp\""})
        EXPECT_NE(record.find(stored), std::string::npos) << stored << " not in\n" << record;
    EXPECT_TRUE(std::filesystem::exists(folder.file("checkpoint")));
}

INSTANTIATE_TEST_SUITE_P(Schemes, ReferenceCollector, testing::Values(false, true),
                         [](const auto &info) { return info.param ? "https" : "http"; });

} // namespace
