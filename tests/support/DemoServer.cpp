/*
 * Starts the demo server as a child process with its standard output on a pipe, and learns the
 * port from the first line and verification codes from later ones. The constructor returns only
 * after the port is read, so Url() can be used at once. NextLine() and NextCode() consume the same
 * stream, so a line taken by one is gone for the other.
 */
#include "support/DemoServer.h"

#include <csignal>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

DemoServer::DemoServer(const std::vector<std::string>& options)
{
    int pipefd[2];
    if (pipe(pipefd) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    posix_spawn_file_actions_addclose(&actions, pipefd[1]);
    std::vector<char*> argv = {const_cast<char*>(PYTHON3), const_cast<char*>(DEMO_SERVER)};
    for (const std::string& option : options)
        argv.push_back(const_cast<char*>(option.c_str()));
    argv.push_back(const_cast<char*>("0"));
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, PYTHON3, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this copy stayed open, the pipe would not reach end of file when the child exits, and
    // NextLine() would block.
    close(pipefd[1]);
    if (rc != 0) {
        close(pipefd[0]);
        throw std::runtime_error("cannot start the demo server");
    }
    out_ = fdopen(pipefd[0], "r");
    const std::string first = NextLine();
    const auto colon = first.rfind(':');
    if (first.rfind("listening on ", 0) != 0 || colon == std::string::npos)
        throw std::runtime_error("demo server said: " + first);
    // A first line ending in ":8123" gives 8123.
    port_ = std::stoi(first.substr(colon + 1));
}

DemoServer::~DemoServer()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (out_)
        fclose(out_);
}

std::string DemoServer::Url() const
{
    return "http://127.0.0.1:" + std::to_string(port_) + "/?cmd=65101";
}

std::string DemoServer::NextLine()
{
    std::string line;
    // End of output also ends the line, so an empty result can mean a blank line or a closed pipe.
    for (int c; (c = std::fgetc(out_)) != EOF && c != '\n';)
        line += static_cast<char>(c);
    return line;
}

std::string DemoServer::NextCode()
{
    const std::string line = NextLine();
    if (line.rfind("code ", 0) != 0)
        throw std::runtime_error("expected a code, got: " + line);
    // From "code 123456 for mobile" this skips five characters and returns "123456".
    return line.substr(5, 6);
}
