// The real libcurl transport against real sockets on loopback.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>

#include <arpa/inet.h>
#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "codepage/CodePage.h"
#include "exchange/CurlTransport.h"
#include "exchange/Exchange.h"
#include "platform/SystemLibrary.h"
#include "store/RegistrationFile.h"
#include "support/DemoServer.h"
#include "support/TempWorkDir.h"

namespace {

using Kind = ExchangeOutcome::Kind;

// A loopback socket that listens (so connections complete) but never answers.
class SilentServer {
public:
    // Binds to port 0, so the kernel picks a free port and several servers can live side by side.
    // Nothing here accepts: the kernel completes connections from the listen backlog, so a client
    // connects and then waits.
    SilentServer()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The order matters: getsockname overwrites addr with the bound address, and only after
        // bind does that hold the real port.
        if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 4) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot listen");
        port_ = ntohs(addr.sin_port);
    }
    ~SilentServer() { close(fd_); }
    int Fd() const { return fd_; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/?cmd=65101"; }
    // Frees the port but keeps port_, so Url() still names it. With fd_ at -1, the destructor's
    // second close fails harmlessly instead of closing a descriptor number reused since.
    void Close() { close(fd_); fd_ = -1; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Answers one request on loopback with a fixed body.
class CannedServer {
public:
    // The thread starts in the constructor's body, once listener_ is listening and body_ is
    // filled, so Serve() finds both ready and a client may connect at once.
    explicit CannedServer(std::string body) : body_(std::move(body))
    {
        thread_ = std::thread([this] { Serve(); });
    }
    // Waits for Serve(), which uses the other members. Serve() blocks in accept until a client
    // connects, so each server made must be asked once or the test hangs here.
    ~CannedServer() { thread_.join(); }
    std::string Url() const { return listener_.Url(); }

private:
    // Reads the request to its end before replying: closing a socket with unread input can reset
    // the connection and lose the reply on its way.
    void Serve()
    {
        const int client = accept(listener_.Fd(), nullptr, nullptr);
        if (client < 0)
            return;
        std::string request;
        char buffer[4096];
        std::size_t headerEnd = std::string::npos;
        std::size_t wanted = 0;
        for (;;) {
            // Looks for the blank line until it is found once, then fixes the request's full
            // length. Headers ending at offset 150 with Content-Length: 40 give 150 + 4 + 40 = 194
            // bytes; without that header the body counts as empty.
            if (headerEnd == std::string::npos && (headerEnd = request.find("\r\n\r\n")) != std::string::npos) {
                const std::size_t at = request.find("Content-Length: ");
                wanted = headerEnd + 4 + (at == std::string::npos ? 0 : std::stoul(request.substr(at + 16)));
            }
            if (headerEnd != std::string::npos && request.size() >= wanted)
                break;
            const ssize_t n = read(client, buffer, sizeof buffer);
            if (n <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                                  "\r\nConnection: close\r\n\r\n" + body_;
        // One write may take only part of a reply as large as 16 MiB, so the rest is sent from
        // where the last write stopped.
        for (std::size_t sent = 0; sent < reply.size();) {
            const ssize_t n = write(client, reply.data() + sent, reply.size() - sent);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        close(client);
    }

    SilentServer listener_;
    std::string body_;
    std::thread thread_;
};

// An answer of exactly `size` bytes that reads as accepted.
std::string AcceptedAnswerOf(std::size_t size)
{
    // The head is 13 bytes and the closing quote and brace are 2, so 16777216 bytes need 16777201
    // times x. A size under 15 would wrap around in the subtraction.
    const std::string head = R"({"EC":0,"X":")";
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

// Pins the limit from both sides: 16777216 bytes are still accepted, one byte more is no answer.
TEST(Transport, AnswersBeyondSixteenMebibytesAreNoAnswer)
{
    EXPECT_EQ(CurlTransport::Limits{}.maxAnswerBytes, 16u << 20);
    for (const auto& [size, kind] : {std::pair{std::size_t{16} << 20, Kind::Accepted},
                                     {(std::size_t{16} << 20) + 1, Kind::NoAnswer}}) {
        const std::string body = AcceptedAnswerOf(size);
        // A fresh server for each size, since one serves a single connection.
        CannedServer server(body);
        CurlTransport curl;
        RedirectTransport transport(curl, server.Url());
        const ExchangeOutcome outcome = Exchange({u"A1", u"V", u"1", u"1"}, transport);
        EXPECT_EQ(outcome.kind, kind) << size;
        // The reason stays empty after a success, so text in it always belongs to a failure here.
        EXPECT_EQ(curl.FailureReason(), kind == Kind::NoAnswer ? "answer over 16 MiB" : "");
        if (kind == Kind::Accepted) {
            EXPECT_EQ(outcome.bytes, body);
        }
    }
}

// FAIL() returns from the test, so reaching it cannot be mistaken for the expected exception.
TEST(Transport, AMissingSystemLibraryIsAnErrorThatNamesIt)
{
    try {
        OpenSystemLibrary("libvenue-missing.so.9");
        FAIL() << "opened";
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("libvenue-missing.so.9"), std::string::npos) << e.what();
    }
    // Outside the try blocks on purpose: libcurl has to open, so that the next step fails for the
    // missing function and not for a missing library.
    const SharedLibrary curl = OpenSystemLibrary("libcurl.so.4");
    try {
        RequireSymbol(curl, "libcurl.so.4", "curl_no_such_function");
        FAIL() << "resolved";
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("curl_no_such_function"), std::string::npos) << e.what();
    }
}

TEST(Transport, CodeRequestAcceptedByTheDemoServer)
{
    DemoServer server;
    CurlTransport curl;
    RedirectTransport transport(curl, server.Url());
    // An empty fourth field asks for a code to be sent; a filled one hands the code in for the
    // registration file.
    const ExchangeOutcome outcome = Exchange({u"A1", u"场所", u"13800000000", u""}, transport);
    EXPECT_EQ(outcome.kind, Kind::Accepted);
    EXPECT_EQ(outcome.bytes, R"({"EC":0,"EM":""})");
    EXPECT_EQ(server.NextCode().size(), 6u);
}

// Keeps the bytes of the last answer, to compare with the stored file.
class Recording : public ITransport {
public:
    explicit Recording(ITransport& inner) : inner_(inner) {}
    // Passes the call through and keeps a copy. Each call replaces last, and a request without an
    // answer empties it, so compare before the next exchange.
    std::optional<std::string> Post(const std::string& url, const std::string& body) override
    {
        last = inner_.Post(url, body);
        return last;
    }
    std::optional<std::string> last;

private:
    // Held by reference: the inner transport must outlive this one.
    ITransport& inner_;
};

TEST(Transport, CodeThenRegistrationFileStoredAsTheServerSentIt)
{
    TempWorkDir dir;
    DemoServer server;
    CurlTransport curl;
    RedirectTransport redirect(curl, server.Url());
    Recording transport(redirect);
    // U+E000 lies in the code page's user-defined area (0xAAA1).
    const std::u16string venue = u"场所甲\uE000";
    // The code must be asked for first, and ASSERT stops the test here if that fails, as the later
    // steps have no code to use.
    ASSERT_EQ(Exchange({u"A1", venue, u"13800000000", u""}, transport).kind, Kind::Accepted);
    const std::u16string code = codepage::FromUtf8(server.NextCode());

    // Seven characters can never equal a six-character code, so this is wrong whatever the server
    // chose. The real code still works afterwards: a wrong try does not use it up.
    const ExchangeOutcome wrong = Exchange({u"A1", venue, u"13800000000", u"000000x"}, transport);
    EXPECT_EQ(wrong.kind, Kind::Refused);
    EXPECT_EQ(wrong.text, u"验证码错误");

    ExchangeOutcome outcome = Exchange({u"A1", venue, u"13800000000", code}, transport);
    ASSERT_EQ(outcome.kind, Kind::Accepted);
    SafeGuard stream;
    // The bytes are moved into the store, so the checks below compare the file with transport.last
    // and not with outcome.
    PendingRegistrationFile(venue).Store(std::move(outcome.bytes), stream);
    const std::string stored = ReadBytes(std::filesystem::u8path(codepage::ToUtf8(u"注册文件/" + venue + u".dat")));
    // Must stand before the last exchange, whose refusal replaces transport.last.
    EXPECT_EQ(stored, transport.last.value());
    // Two bytes for each of the four characters; the final AA A1 is U+E000.
    EXPECT_NE(stored.find("\xB3\xA1\xCB\xF9\xBC\xD7\xAA\xA1"), std::string::npos);  // in CP936

    // A code is good for one file.
    const ExchangeOutcome again = Exchange({u"A1", venue, u"13800000000", code}, transport);
    EXPECT_EQ(again.kind, Kind::Refused);
    EXPECT_EQ(again.text, u"验证码错误");
}

TEST(Transport, RefusalCarriesTheServersChineseMessage)
{
    DemoServer server;
    CurlTransport curl;
    RedirectTransport transport(curl, server.Url());
    const ExchangeOutcome bad = Exchange({u"A1", u"V", u"123", u""}, transport);
    EXPECT_EQ(bad.kind, Kind::Refused);
    EXPECT_EQ(bad.text, u"手机号码格式不正确");

    // The result is not checked here: the refusal that follows shows that this request started the
    // 60-second wait for the number.
    Exchange({u"A1", u"V", u"13800000000", u""}, transport);
    const ExchangeOutcome again = Exchange({u"A1", u"V", u"13800000000", u""}, transport);
    EXPECT_EQ(again.kind, Kind::Refused);
    EXPECT_EQ(again.text, u"验证码已发送，请60秒后再试");
}

// An HTTP status such as 404 is not a transport failure: the body is still read, so the outcome is
// a refusal with the server's text, not a missing answer.
TEST(Transport, BodyOfAnHttpErrorIsStillTheAnswer)
{
    DemoServer server;
    CurlTransport curl;
    RedirectTransport transport(curl, "http://127.0.0.1:" + std::to_string(server.Port()) + "/?cmd=1");
    const ExchangeOutcome outcome = Exchange({u"A1", u"V", u"13800000000", u""}, transport);  // 404
    EXPECT_EQ(outcome.kind, Kind::Refused);
    EXPECT_EQ(outcome.text, u"未知的命令");
}

TEST(Transport, ServerDownIsNoAnswer)
{
    // Opening and closing a listener yields a port that was free a moment ago, so the connection
    // is refused at once.
    SilentServer closed;
    const std::string url = closed.Url();
    closed.Close();  // nothing listens on that port any more
    CurlTransport curl;
    RedirectTransport transport(curl, url);
    EXPECT_EQ(Exchange({u"A1", u"V", u"1", u""}, transport).kind, Kind::NoAnswer);
}

TEST(Transport, ServerThatNeverAnswersIsNoAnswerAfterTheTimeout)
{
    SilentServer silent;
    CurlTransport::Limits limits;
    // The connection itself succeeds through the backlog, so the total limit has to end the wait.
    // Half a second replaces the default 30.
    limits.total = std::chrono::milliseconds(500);
    CurlTransport curl(limits);
    RedirectTransport transport(curl, silent.Url());
    EXPECT_EQ(Exchange({u"A1", u"V", u"1", u""}, transport).kind, Kind::NoAnswer);
}

// Stopped (Ctrl+Z) while the server answers and continued after longer than
// the time limit: the answer waiting in the socket is the answer. A server
// that stays silent still runs out of time (above).
TEST(Transport, AnAnswerThatArrivedWhileStoppedIsNoTimeOut)
{
    DemoServer server({"--delay", "1"});
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child makes its own transport after the fork and reports through its exit status,
    // because a failed gtest check in the child would not reach the parent.
    if (child == 0) {
        CurlTransport::Limits limits;
        // Stopped at 0.3 s and continued at about 5.3 s, the child wakes well past these 3 s, with
        // the answer waiting since about 1 s.
        limits.total = std::chrono::seconds(3);
        CurlTransport curl(limits);
        RedirectTransport transport(curl, server.Url());
        const auto outcome = Exchange({u"A1", u"V", u"13800000000", u""}, transport);
        if (outcome.kind != Kind::Accepted)
            std::fprintf(stderr, "not accepted: %s\n", curl.FailureReason().c_str());
        // _exit skips destructors and the rest of the test run, which belong to the parent.
        _exit(outcome.kind == Kind::Accepted ? 0 : 1);
    }
    // Has to stay under the server's 1 s delay, or the answer would come before the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // sent, waiting for the answer
    ASSERT_EQ(kill(child, SIGSTOP), 0);
    std::this_thread::sleep_for(std::chrono::seconds(5));  // the answer arrives after 1 s and waits
    ASSERT_EQ(kill(child, SIGCONT), 0);
    int status = 0;
    // Without WUNTRACED, waitpid reports only the child's end, not its stop.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// Certificates made for one test with the openssl command: a CA the test
// trusts, and server certificates good, for the wrong name, expired, or
// signed by nobody trusted.
class Certificates {
public:
    // The authorities and the one signing request come first, as each Sign() needs them. All four
    // server certificates share server.key, so one key file serves every row.
    Certificates()
    {
        const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        Run("openssl req -x509 " + key + " -keyout ca.key -out ca.pem -days 2 -subj /CN=venue-test-ca");
        Run("openssl req -x509 " + key + " -keyout other-ca.key -out other-ca.pem -days 2 -subj /CN=nobody");
        Run("openssl req " + key + " -keyout server.key -out server.csr -subj /CN=localhost");
        Sign("good", "ca", "DNS:localhost,IP:127.0.0.1", 2);
        Sign("wrong-name", "ca", "DNS:other.invalid", 2);
        // A lifetime of minus one day puts the end date in the past.
        Sign("expired", "ca", "DNS:localhost,IP:127.0.0.1", -1);
        Sign("untrusted", "other-ca", "DNS:localhost,IP:127.0.0.1", 2);
    }
    std::string File(const std::string& name) const { return (dir_.Path() / name).string(); }

private:
    // The commands use bare file names, so each runs in a shell that first enters the directory.
    // Their output is dropped; the exception names the command that failed.
    void Run(const std::string& command) const
    {
        const std::string full = "cd '" + dir_.Path().string() + "' && " + command + " >/dev/null 2>&1";
        if (std::system(full.c_str()) != 0)
            throw std::runtime_error("failed: " + command);
    }
    void Sign(const std::string& name, const std::string& ca, const std::string& names, int days) const
    {
        // Clients match the host against these names, not the subject, which is localhost in every
        // certificate; that is what makes wrong-name wrong.
        WriteBytes(dir_.Path() / (name + ".ext"), "subjectAltName=" + names + "\n");
        Run("openssl x509 -req -in server.csr -CA " + ca + ".pem -CAkey " + ca + ".key -CAcreateserial -out " +
            name + ".pem -days " + std::to_string(days) + " -extfile " + name + ".ext");
    }
    TempWorkDir dir_;
};

TEST(Transport, HttpsAnswersOnlyFromAVerifiedServer)
{
    const Certificates certificates;
    struct Row {
        const char* certificate;
        const char* host;
        bool answered;
        const char* reason;  // part of libcurl's reason when not answered
    };
    const Row rows[] = {
        {"good", "localhost", true, ""},
        {"good", "127.0.0.1", true, ""},
        {"untrusted", "localhost", false, "certificate"},
        {"wrong-name", "localhost", false, "localhost"},
        {"expired", "localhost", false, "expired"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.certificate) + " at " + row.host);
        DemoServer server({"--cert", certificates.File(std::string(row.certificate) + ".pem"), "--key",
                           certificates.File("server.key")});
        CurlTransport::Limits limits;
        limits.caFile = certificates.File("ca.pem");
        CurlTransport curl(limits);
        const std::string url = "https://" + std::string(row.host) + ":" + std::to_string(server.Port()) + "/?cmd=65101";
        RedirectTransport transport(curl, url);
        const ExchangeOutcome outcome = Exchange({u"A1", u"V", u"13800000000", u""}, transport);
        EXPECT_EQ(outcome.kind, row.answered ? Kind::Accepted : Kind::NoAnswer);
        // An empty reason is found at offset 0, so this check says something only for the rows
        // that are not answered.
        EXPECT_NE(curl.FailureReason().find(row.reason), std::string::npos) << curl.FailureReason();
        // Without the test's CA only the system's store counts: nothing made here is trusted.
        CurlTransport system;
        RedirectTransport plain(system, url);
        // The good rows repeat a number inside the 60 seconds, so a connection wrongly accepted
        // would show as a refusal, which still differs from no answer.
        EXPECT_EQ(Exchange({u"A1", u"V", u"13800000000", u""}, plain).kind, Kind::NoAnswer);
    }
}

TEST(Transport, AnHttpsEndpointIsNeverReachedInClearText)
{
    DemoServer server;  // plain HTTP on that port
    CurlTransport curl;
    RedirectTransport transport(curl, "https://127.0.0.1:" + std::to_string(server.Port()) + "/?cmd=65101");
    EXPECT_EQ(Exchange({u"A1", u"V", u"13800000000", u""}, transport).kind, Kind::NoAnswer);
    EXPECT_FALSE(curl.FailureReason().empty());
}

// What the program writes on stderr while it lives.
class StderrCapture {
public:
    // Redirects the descriptor itself, so output that bypasses this program's stderr stream is
    // caught too.
    StderrCapture() : saved_(dup(STDERR_FILENO))
    {
        // Text buffered earlier goes to the real stderr before the switch.
        std::fflush(stderr);
        file_ = std::tmpfile();
        dup2(fileno(file_), STDERR_FILENO);
    }
    ~StderrCapture()
    {
        // Flushes while the descriptor still points at the temporary file; after the restore the
        // text would leak to the real stderr.
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        std::fclose(file_);
    }
    std::string Text()
    {
        std::fflush(stderr);
        std::string text;
        // The file and the redirected descriptor share one position. Reading to the end puts it
        // back there, so later output is appended.
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;)
            text += static_cast<char>(c);
        return text;
    }

private:
    int saved_;
    std::FILE* file_;
};

TEST(Transport, AFailedExchangeSaysWhyInOneLine)
{
    SilentServer closed;
    const std::string closedUrl = closed.Url();
    closed.Close();
    SilentServer silent;
    CannedServer html("<html>oops</html>");
    CannedServer empty("");
    struct Row {
        const char* name;
        std::string url;
        const char* reason;
    };
    // Each canned server appears in exactly one row, because it answers once and its destructor
    // waits for that.
    const Row rows[] = {
        {"refused connection", closedUrl, "Failed to connect to 127.0.0.1 port"},
        {"no such host", "http://venue-register-test.invalid/?cmd=65101", "Could not resolve host: venue-register-test.invalid"},
        {"time-out", silent.Url(), "timed out after"},
        {"not JSON", html.Url(), "answer is not readable JSON at offset 0"},
        {"empty", empty.Url(), "empty answer"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CurlTransport::Limits limits;
        limits.total = std::chrono::milliseconds(500);
        CurlTransport curl(limits);
        RedirectTransport transport(curl, row.url);
        StderrCapture captured;
        Exchange({u"A1", u"V", u"1", u""}, transport);
        const std::string text = captured.Text();
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        // The line names the product's endpoint, not the loopback URL the request was redirected
        // to.
        EXPECT_TRUE(text.starts_with("venue-register: " + ServiceEndpoint() + ": ")) << text;
        EXPECT_NE(text.find(row.reason), std::string::npos) << text;
    }
}

TEST(Transport, ProductTimeoutsAreTenAndThirtySeconds)
{
    const CurlTransport::Limits limits;
    EXPECT_EQ(limits.connect, std::chrono::seconds(10));
    EXPECT_EQ(limits.total, std::chrono::seconds(30));
}

}  // namespace
