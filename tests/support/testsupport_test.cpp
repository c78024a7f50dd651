// The helpers that most tests build their fixtures with: whole files, and the start of servers
// (the announced port, and the Windows tests' way through the host's server launcher, here run
// and asked from Linux).

#include "eventually.h"
#include "loopbackplatform.h"
#include "loopbackserver.h"
#include "testservers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace
{

TEST(WholeFile, WritesEveryByteAndReplacesWhatWasThere)
{
    TemporaryDirectory folder;
    const std::string path = folder.file("dump");
    writeWholeFile(path, std::string(100000, 'x'));
    const std::string content("MDMP\0\r\n\xff", 8);
    writeWholeFile(path, content);
    EXPECT_EQ(readWholeFile(path), content);
}

TEST(WholeFile, AFileThatCannotBeCreatedThrowsWithItsPath)
{
    TemporaryDirectory folder;
    const std::string path = folder.file("no such folder/dump");
    try {
        writeWholeFile(path, "MDMP");
        FAIL() << "no exception";
    } catch (const std::runtime_error &error) {
        EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
    }
}

// The bytes fit the stream's buffer: the write fails only when they leave it at the close.
TEST(WholeFile, AWriteThatFailsThrowsWithWhy)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    try {
        writeWholeFile("/dev/full", "MDMP");
        FAIL() << "no exception";
    } catch (const std::runtime_error &error) {
        EXPECT_NE(std::string(error.what()).find("No space left"), std::string::npos)
            << error.what();
    }
}

TEST(AnnouncedPort, ANumberAfterTheAddressOrAWholeLineOfDigits)
{
    EXPECT_EQ(loopback::announcedPort(""), 0);
    EXPECT_EQ(loopback::announcedPort("4711"), 0); // the line may go on
    EXPECT_EQ(loopback::announcedPort("4711\n"), 4711);
    EXPECT_EQ(loopback::announcedPort("starting\n4711\nlistening\n"), 4711);
    EXPECT_EQ(loopback::announcedPort("Development Server (http://127.0.0.1:8123) started\n"),
              8123);
    EXPECT_EQ(loopback::announcedPort("port 80 is taken\n"), 0);
}

// The answer to a request for path from the server at port, as it came; empty when none came.
std::string askHttp(int port, const std::string &path)
{
    const loopback::Socket connection = loopback::openSocket();
    std::string answer;
    if (loopback::connectLoopback(connection, port) &&
        loopback::sendAll(connection, "GET " + path + " HTTP/1.0\r\n\r\n")) {
        loopback::setReceiveTimeout(connection, 10000);
        char byte = 0;
        while (loopback::receiveByte(connection, byte))
            answer += byte;
    }
    loopback::closeSocket(connection);
    return answer;
}

bool refuses(int port)
{
    const loopback::Socket connection = loopback::openSocket();
    const bool connected = loopback::connectLoopback(connection, port);
    loopback::closeSocket(connection);
    return !connected;
}

TEST(ScriptedServer, AnswersOnTheAnnouncedPort)
{
    LoopbackServer server;
    ASSERT_TRUE(startScriptedServer(server, {"--lifetime", "60"}));
    EXPECT_NE(askHttp(server.port(), "/reply/200/started").find("started"), std::string::npos);
}

class ServerLauncher : public testing::Test
{
protected:
    // Under Wine the servers, this launcher too, are started through the leg's own launcher.
    void SetUp() override
    {
        if (const char *own = std::getenv(variable))
            previous = own;
        ASSERT_TRUE(
            launcher.start({"python3", supportDirectory() + "/../windows/server_launcher.py",
                            "--lifetime", "60"}));
        setEnvironment(variable, std::to_string(launcher.port()).c_str());
    }
    void TearDown() override
    {
        setEnvironment(variable, previous.empty() ? nullptr : previous.c_str());
    }

    static constexpr const char *variable = "CRASHREPORTER_SERVER_LAUNCHER";
    std::string previous;
    LoopbackServer launcher;
};

TEST_F(ServerLauncher, KeepsAServerForAsLongAsItsConnectionStaysOpen)
{
    std::string answer;
    const loopback::Socket connection =
        loopback::askLauncher(scriptedServerCommand({"--lifetime", "60"}), "stdout", answer);
    ASSERT_NE(connection, loopback::noSocket);
    const int port = loopback::announcedPort(answer + "\n");
    ASSERT_GT(port, 0) << answer;
    EXPECT_NE(askHttp(port, "/reply/200/launched").find("launched"), std::string::npos);

    loopback::closeSocket(connection);
    EXPECT_TRUE(eventually([&] { return refuses(port); }, std::chrono::seconds(10)));
}

// A server that names no port is answered with 0; a helper run to its end, with its status.
TEST_F(ServerLauncher, AnswersInOneLine)
{
    const struct {
        std::vector<std::string> command;
        const char *mode;
        const char *answer;
    } cases[] = {{{"sh", "-c", "echo no port here"}, "stdout", "0"},
                 {{"sh", "-c", "exit 3"}, "wait", "3"}};
    for (const auto &c : cases) {
        std::string answer;
        const loopback::Socket connection = loopback::askLauncher(c.command, c.mode, answer);
        ASSERT_NE(connection, loopback::noSocket) << c.command.back();
        loopback::closeSocket(connection);
        EXPECT_EQ(answer, c.answer) << c.command.back();
    }
}

} // namespace
