#include "platform/process_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

extern char** environ;

namespace halvora::platform {

namespace {

std::error_code errno_code(int value) { return {value, std::generic_category()}; }

std::vector<char*> argv_pointers(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const auto& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Owns the spawn attributes: an empty signal mask and default SIGPIPE and SIGXFSZ for the child,
// whatever this process has blocked or ignored, plus the caller's extra flags.
class SpawnAttributes {
 public:
  explicit SpawnAttributes(short extra_flags) {
    ::posix_spawnattr_init(&attr_);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attr_, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    ::posix_spawnattr_setsigdefault(&attr_, &defaults);
    ::posix_spawnattr_setflags(
        &attr_, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra_flags));
    if ((extra_flags & POSIX_SPAWN_SETPGROUP) != 0) ::posix_spawnattr_setpgroup(&attr_, 0);
  }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

int wait_for(pid_t pid, int options, int& status) {
  int result;
  do {
    result = ::waitpid(pid, &status, options);
  } while (result < 0 && errno == EINTR);
  return result;
}

std::optional<int> exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  std::error_code open() {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) return errno_code(errno);
    read_end = fds[0];
    write_end = fds[1];
    return {};
  }
  void close_read() {
    if (read_end >= 0) ::close(read_end);
    read_end = -1;
  }
  void close_write() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
  ~Pipe() {
    close_read();
    close_write();
  }
};

// Reads what is available now; closes the pipe at end of file.
void drain(Pipe& pipe, std::string& into) {
  std::array<char, 4096> chunk{};
  while (pipe.read_end >= 0) {
    const ssize_t n = ::read(pipe.read_end, chunk.data(), chunk.size());
    if (n > 0) {
      into.append(chunk.data(), static_cast<std::size_t>(n));
    } else if (n == 0) {
      pipe.close_read();
    } else if (errno != EINTR) {
      // EAGAIN: nothing more for now; anything else: nothing more will come.
      if (errno != EAGAIN) pipe.close_read();
      return;
    }
  }
}

}  // namespace

std::error_code start_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return errno_code(EINVAL);
  SpawnAttributes attributes(POSIX_SPAWN_SETSID);
  auto pointers = argv_pointers(argv);
  pid_t pid = 0;
  const int result =
      ::posix_spawnp(&pid, pointers[0], nullptr, attributes.get(), pointers.data(), environ);
  if (result != 0) return errno_code(result);
  std::thread([pid] {
    int status = 0;
    wait_for(pid, 0, status);
  }).detach();
  return {};
}

RunResult run_with_time_limit(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                              std::chrono::milliseconds poll_interval) {
  RunResult run;
  if (argv.empty()) {
    run.start_error = errno_code(EINVAL);
    return run;
  }
  Pipe out;
  Pipe err;
  if (auto e = out.open()) {
    run.start_error = e;
    return run;
  }
  if (auto e = err.open()) {
    run.start_error = e;
    return run;
  }

  FileActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), out.write_end, STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(actions.get(), err.write_end, STDERR_FILENO);
  // Its own process group, so that a kill at the limit reaches what the program started too.
  SpawnAttributes attributes(POSIX_SPAWN_SETPGROUP);
  auto pointers = argv_pointers(argv);
  pid_t pid = 0;
  const int result =
      ::posix_spawnp(&pid, pointers[0], actions.get(), attributes.get(), pointers.data(), environ);
  out.close_write();
  err.close_write();
  if (result != 0) {
    run.start_error = errno_code(result);
    return run;
  }
  ::fcntl(out.read_end, F_SETFL, O_NONBLOCK);
  ::fcntl(err.read_end, F_SETFL, O_NONBLOCK);

  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    std::array<pollfd, 2> fds{pollfd{out.read_end, POLLIN, 0}, pollfd{err.read_end, POLLIN, 0}};
    ::poll(fds.data(), fds.size(), static_cast<int>(poll_interval.count()));
    drain(out, run.output);
    drain(err, run.errors);
    if (wait_for(pid, WNOHANG, status) == pid) {
      run.exit_code = exit_code_of(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      wait_for(pid, 0, status);
      run.timed_out = true;
      break;
    }
  }
  // Whatever the program wrote before it ended is already in the pipes.
  drain(out, run.output);
  drain(err, run.errors);
  return run;
}

}  // namespace halvora::platform
