// Spawns child processes with fork and execve, capturing their output through pipes.
#include "support/run_tool.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>

// run_checked passes this process's own environment on to the child.
extern char** environ;

namespace fw::test {

namespace {

// Both pipes are read until each reaches end of file or an error. This keeps the child from
// blocking on a full pipe while the parent waits for it. poll skips descriptors set to -1.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = (out_fd >= 0) + (err_fd >= 0);
  if (out_fd < 0) fds[0].fd = -1;
  if (err_fd < 0) fds[1].fd = -1;
  char buf[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

// Runs `program` (searched on PATH when it holds no '/') with `options` and the environment `envp`.
RunResult run(const char* program, const RunOptions& options, char* const envp[]) {
  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps stray pipe ends out of the tool. dup2 onto descriptors 0 to 2 clears the flag
  // on the copies the child needs.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // With the read end closed before the fork, the tool's writes to stdout meet a pipe with no
  // reader.
  if (options.stdout_broken_pipe) {
    close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  signal(SIGPIPE, SIG_IGN);

  std::vector<char*> argv;
  for (const std::string& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(options.stdin_fd >= 0 ? options.stdin_fd : open("/dev/null", O_RDONLY), 0);
    if (!options.stdout_file.empty()) {
      int fd = open(options.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
    } else {
      dup2(out_pipe[1], 1);
    }
    dup2(err_pipe[1], 2);
    if (options.close_stdout) close(1);
    if (options.close_stderr) close(2);
    // Ignored signals stay ignored across execve, so the child restores the default disposition
    // before exec.
    signal(SIGPIPE, SIG_DFL);  // the tool must ignore it by itself
    if (options.run_as_id >= 0) {
      // Group first: once the uid is dropped, the gid can no longer be changed.
      auto id = static_cast<unsigned>(options.run_as_id);
      // The exit codes tell a failed privilege drop (126) and a failed limit (125) apart from a
      // failed exec (127).
      if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) _exit(126);
    }
    if (options.address_space_limit > 0) {
      rlimit limit{options.address_space_limit, options.address_space_limit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(125);
    }
    execvpe(program, argv.data(), envp);
    _exit(127);
  }
  // The parent must close its write ends, or drain would never see end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult result;
  drain(out_pipe[0], err_pipe[0], result.out, result.err);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // After a kill by a signal, status stays -1 and signal records the signal.
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  return result;
}

}  // namespace

RunResult run_fwreport(const RunOptions& options) {
  std::vector<char*> envp;
  for (const std::string& e : options.env) envp.push_back(const_cast<char*>(e.c_str()));
  // Only the entries of options.env reach the tool, so it gets an empty environment by default.
  envp.push_back(nullptr);
  return run(FWREPORT_BINARY, options, envp.data());
}

RunResult run_fwreport(const std::vector<std::string>& args) {
  RunOptions options;
  options.argv.push_back("fwreport");
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  return run_fwreport(options);
}

RunResult run_checked(const std::vector<std::string>& argv) {
  RunOptions options;
  options.argv = argv;
  RunResult result = run(argv.at(0).c_str(), options, environ);
  // A child killed by a signal has status -1, so it throws too.
  if (result.status != 0) {
    std::string line;
    for (const std::string& a : argv) line += a + " ";
    throw std::runtime_error("command failed with status " + std::to_string(result.status) + ": " + line + "\n" +
                             result.out + result.err);
  }
  return result;
}

}  // namespace fw::test
