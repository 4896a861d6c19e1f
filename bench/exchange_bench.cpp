// One exchange over loopback through libcurl in-process, beside the same POST
// by the curl command line.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "exchange/CurlTransport.h"
#include "exchange/Exchange.h"
#include "support/RedirectTransport.h"

namespace {

// Answers every request with the same small accepted answer.
class LoopbackServer {
public:
    // Binds to port 0, which the zeroed address holds, so the kernel picks a free port;
    // getsockname then reads it back for Url(). The socket listens before the thread starts, so a
    // client that connects at once waits in the backlog.
    LoopbackServer()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), len);
        listen(fd_, 64);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    // The flag is set first: shutting the socket down wakes a blocked accept with an error, and
    // the loop then sees stop_ and ends, which lets join return.
    ~LoopbackServer()
    {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/?cmd=65101"; }

private:
    void Serve()
    {
        while (!stop_) {
            // Connections are served one after another, each for a single request.
            const int client = accept(fd_, nullptr, nullptr);
            if (client < 0)
                continue;
            std::string request;
            char buffer[4096];
            // npos means the end of the headers has not been seen, so the length is worked out
            // once.
            std::size_t need = std::string::npos;
            for (ssize_t n; (n = read(client, buffer, sizeof buffer)) > 0;) {
                request.append(buffer, static_cast<std::size_t>(n));
                const auto end = request.find("\r\n\r\n");
                if (end != std::string::npos && need == std::string::npos) {
                    const auto at = request.find("Content-Length:");
                    // The total size to wait for: headers ending at 180 with a Content-Length of
                    // 92 give 180 + 4 + 92 = 276. The 15 skips the field's name and colon, and
                    // stoul skips the space. Without the field the body counts as empty.
                    need = end + 4 + (at == std::string::npos ? 0 : std::stoul(request.substr(at + 15)));
                }
                // The request is read whole before the reply, since closing a socket with unread
                // data can reset the connection and lose the reply.
                if (need != std::string::npos && request.size() >= need)
                    break;
            }
            const std::string body = R"({"EC":0,"EM":""})";
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            [[maybe_unused]] auto written = write(client, reply.data(), reply.size());
            close(client);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

const RegistrationRequest kRequest{u"1096271622", u"测试场所", u"13800000000", u""};

// Server and transports are made outside the loop, so their set-up is not timed. The server closes
// each connection after its reply, so every exchange has to connect anew.
void ExchangeInProcess(benchmark::State& state)
{
    LoopbackServer server;
    CurlTransport curl;
    RedirectTransport transport(curl, server.Url());
    for (auto _ : state)
        if (Exchange(kRequest, transport).kind != ExchangeOutcome::Kind::Accepted)
            state.SkipWithError("not accepted");
}

void CurlCommandLine(benchmark::State& state)
{
    LoopbackServer server;
    const std::string bodyFile = "/tmp/venue-bench-body.json";
    // The temporary stream closes at the end of this statement, so the body is on disk before curl
    // reads it.
    std::ofstream(bodyFile) << BuildEnvelope(kRequest);
    // --data-binary sends the file unchanged, and the single quotes keep the shell from treating
    // the "?" in the address as a pattern.
    const std::string command = "curl -s -o /dev/null -X POST -H 'Content-Type: application/json' --data-binary @" +
                                bodyFile + " '" + server.Url() + "'";
    // The time includes starting a shell and the curl process. Without -f curl exits with 0
    // whatever the HTTP status, so this check catches failed transfers, not refusals.
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("curl failed");
    std::remove(bodyFile.c_str());
}

}  // namespace

BENCHMARK(ExchangeInProcess)->Unit(benchmark::kMicrosecond);
BENCHMARK(CurlCommandLine)->Unit(benchmark::kMicrosecond);
