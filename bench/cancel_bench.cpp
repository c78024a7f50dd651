// How soon an upload ends once its progress callback asks it to stop: while the report is going
// out to a server that reads nothing, and while waiting for a server that reads everything and
// never answers. Both servers are threads of this program on loopback. Prints the median, over
// several runs, of the time from the callback's false to postForm's return, in milliseconds.
#include "httpformupload.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

// Accepts connections on a loopback port; reads and drops what arrives when reading is true,
// otherwise holds each connection without reading. Never answers.
class MuteServer
{
public:
    explicit MuteServer(bool reading) : reading(reading)
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(listener, 16) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            std::abort();
        port = ntohs(address.sin_port);
        std::thread([this] {
            for (;;) {
                const int connection = ::accept(listener, nullptr, nullptr);
                if (connection < 0)
                    return;
                std::thread([this, connection] {
                    std::vector<char> sink(1 << 16);
                    while (this->reading && ::read(connection, sink.data(), sink.size()) > 0) {
                    }
                    if (!this->reading)
                        std::this_thread::sleep_for(std::chrono::seconds(60));
                    ::close(connection);
                }).detach();
            }
        }).detach();
    }

    int port = 0;

private:
    bool reading;
    int listener = -1;
};

double cancelMilliseconds(const MuteServer &server, const WideString &dump, bool whenAllSent)
{
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/upload.php";
    const Clock::time_point start = Clock::now();
    Clock::time_point asked{};
    const UploadProgress progress = [&](std::uint64_t sent, std::uint64_t total) {
        if (asked != Clock::time_point{})
            return false;
        const bool due = Clock::now() - start >= std::chrono::milliseconds(200) &&
                         (!whenAllSent || sent == total);
        if (due)
            asked = Clock::now();
        return !due;
    };
    static const std::unique_ptr<HttpTransport> transport = makePlatformTransport();
    const UploadFailure failure =
        postForm(*transport, WideString(url.begin(), url.end()), {{u"prod", u"Vistrel Studio"}},
                 dump, u"upload_file_minidump", ExchangeSettings::withProgress(progress))
            .failure;
    const Clock::time_point end = Clock::now();
    if (failure.reason != FailureReason::Cancelled || asked == Clock::time_point{}) {
        std::fprintf(stderr, "not cancelled: %s\n", failure.detail.c_str());
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(end - asked).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main()
{
    const char *tmp = std::getenv("TMPDIR");
    const std::string path =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/cancel-bench-" + std::to_string(::getpid());
    {
        std::mt19937 random(7);
        std::string block(1 << 20, '\0');
        for (char &c : block)
            c = static_cast<char>(random());
        std::ofstream file(path, std::ios::binary);
        for (int i = 0; i < 64; ++i)
            file << block;
    }
    const WideString dump(path.begin(), path.end());
    const MuteServer deaf(false);
    const MuteServer silent(true);
    std::vector<double> sending;
    std::vector<double> waiting;
    for (int run = 0; run < 7; ++run) {
        sending.push_back(cancelMilliseconds(deaf, dump, false));
        waiting.push_back(cancelMilliseconds(silent, dump, true));
    }
    std::remove(path.c_str());
    std::printf("cancel_sending_ms %.2f cancel_waiting_ms %.2f\n", median(sending),
                median(waiting));
    return 0;
}
