#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>
#include <thread>

#include "base/child_process_linux.h"
#include "base/process.h"
#include "base/unique_fd_linux.h"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace vrn {

namespace {

class SpawnFileActions {
 public:
  SpawnFileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnFileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;

  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttributes() {
    if (ok_) posix_spawnattr_destroy(&attr_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

// The program's own environment with the extra entries put in; an extra
// entry replaces an inherited one of the same name, and a later extra an
// earlier one.
std::vector<std::string> childEnvironment(const Environment& extra) {
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
  for (const auto& [name, value] : extra) {
    const std::string prefix = name + "=";
    std::erase_if(entries, [&](const std::string& entry) { return entry.starts_with(prefix); });
    entries.push_back(prefix + value);
  }
  return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Starts the program with posix_spawnp: no shell, arguments and environment
// travel as they are. `attributes` gets the signal set-up every child needs.
// The child keeps only its standard streams: sockets that a library opened
// without close-on-exec (the panel server's listening socket among them)
// would otherwise stay open in a browser that xdg-open starts, for as long
// as that browser runs.
Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args, const ProcessOptions& options,
                    SpawnFileActions* actions, SpawnAttributes& attributes, short extraFlags) {
  if (program.empty()) return Error("no program to start");
  SpawnFileActions ownActions;
  if (actions == nullptr) actions = &ownActions;
  if (!attributes.ok() || !actions->ok() || posix_spawn_file_actions_addclosefrom_np(actions->get(), 3) != 0) {
    return Error("cannot start " + program);
  }
  const Result<Environment> extra = safeEnvironment(options.extraEnvironment);
  if (!extra.ok()) return extra.error();

  // A thread of ours may block signals, and the HTTP layer ignores SIGPIPE;
  // neither should reach the child, since both survive exec.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(attributes.get(), &none);
  posix_spawnattr_setsigdefault(attributes.get(), &defaults);
  posix_spawnattr_setflags(attributes.get(),
                           static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extraFlags));

  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envp = childEnvironment(extra.value());
  std::vector<char*> argvPointers = pointers(argv);
  std::vector<char*> envpPointers = pointers(envp);

  pid_t pid = -1;
  const int rc =
      posix_spawnp(&pid, program.c_str(), actions->get(), attributes.get(), argvPointers.data(), envpPointers.data());
  if (rc != 0) {
    if (rc == ENOENT) return Error(program + " is not installed");
    return Error("cannot start " + program);
  }
  return pid;
}

// Starts the program with one of our descriptors as its standard stream.
Result<pid_t> spawnWithStream(const std::string& program, const std::vector<std::string>& args,
                              const ProcessOptions& options, int ours, int stream) {
  SpawnFileActions actions;
  if (!actions.ok() || posix_spawn_file_actions_adddup2(actions.get(), ours, stream) != 0) {
    return Error("cannot start " + program);
  }
  SpawnAttributes attributes;
  return spawn(program, args, options, &actions, attributes, 0);
}

// Waits for the child, retrying when a signal interrupts the wait.
int waitForExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

Status startDetached(const std::string& program, const std::vector<std::string>& args, const ProcessOptions& options) {
  SpawnAttributes attributes;
  // A process group of its own, so a Ctrl+C meant for us does not end it.
  if (attributes.ok()) posix_spawnattr_setpgroup(attributes.get(), 0);
  const Result<pid_t> pid = spawn(program, args, options, nullptr, attributes, POSIX_SPAWN_SETPGROUP);
  if (!pid.ok()) return pid.error();

  // The child must be reaped or it stays a zombie until we exit. A small
  // thread that waits for exactly this pid is the simplest sound way: it
  // leaves every other wait alone, unlike ignoring SIGCHLD (which would rob
  // runAndCapture of its exit codes) or a SIGCHLD handler that reaps any
  // child, and unlike a double fork it needs nothing unsafe between fork and
  // exec in a program with threads. The thread sleeps in waitpid and ends
  // with the child.
  try {
    std::thread([child = pid.value()] { waitForExit(child); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child still runs, it only lingers as a zombie.
  }
  return {};
}

Result<ProcessOutput> runAndCapture(const std::string& program, const std::vector<std::string>& args,
                                    const ProcessOptions& options) {
  int ends[2] = {-1, -1};
  // Close-on-exec, so that other children started meanwhile by other threads
  // do not inherit the write end and keep our read from ever ending.
  if (::pipe2(ends, O_CLOEXEC) != 0) return Error("cannot start " + program);
  UniqueFd readEnd(ends[0]);
  UniqueFd writeEnd(ends[1]);

  const Result<pid_t> pid = spawnWithStream(program, args, options, writeEnd.get(), STDOUT_FILENO);
  if (!pid.ok()) return pid.error();
  writeEnd.reset();  // otherwise the read below never sees the end

  ProcessOutput out;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
    if (n > 0) {
      out.standardOutput.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  readEnd.reset();
  out.exitCode = waitForExit(pid.value());
  return out;
}

namespace {

// What a child that has ended wrote back and nobody read yet; never waits.
std::string unreadAnswer(int socket) {
  std::string answer;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(socket, buffer, sizeof buffer - answer.size(), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
    if (answer.size() == sizeof buffer) break;
  }
  return answer;
}

}  // namespace

Result<std::unique_ptr<ChildProcess>> ChildProcess::start(const std::string& program,
                                                          const std::vector<std::string>& args, OnExit onExit) {
  // A socket pair rather than a pipe: a send to a child that has gone can
  // be told not to raise SIGPIPE.
  int ends[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return Error("cannot start " + program);
  UniqueFd ours(ends[0]);
  UniqueFd theirs(ends[1]);
  const Result<pid_t> pid = spawnWithStream(program, args, {}, theirs.get(), STDIN_FILENO);
  if (!pid.ok()) return pid.error();
  theirs.reset();

  std::unique_ptr<ChildProcess> child(new ChildProcess(pid.value(), std::move(ours)));
  ChildProcess* self = child.get();
  try {
    child->watcher_ = std::thread([self, onExit = std::move(onExit)] {
      const int code = waitForExit(self->pid_);
      {
        MutexLock lock(self->mutex_);
        self->running_ = false;
      }
      self->ended_.notifyAll();
      if (onExit) onExit(code, unreadAnswer(self->input_.get()));
    });
  } catch (const std::system_error&) {
    ::kill(pid.value(), SIGKILL);
    waitForExit(pid.value());
    child->running_ = false;  // nothing left for the destructor to wait for
    return Error("cannot start " + program);
  }
  return child;
}

ChildProcess::~ChildProcess() {
  ::shutdown(input_.get(), SHUT_WR);  // the end of the child's input
  {
    MutexLock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (running_ && ended_.waitUntil(mutex_, deadline)) {
    }
    if (running_) ::kill(pid_, SIGKILL);
  }
  if (watcher_.joinable()) watcher_.join();
}

bool ChildProcess::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(input_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace vrn
