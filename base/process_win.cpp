#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/process.h"
#include "base/unique_handle_win.h"
#include "base/wide_text_win.h"

namespace vrn {

namespace {

// One argument as the C runtime of the child reads it back (the rules of
// CommandLineToArgvW and the MSVC runtime): backslashes are literal except
// in front of a quote, where each one must be doubled and the quote escaped.
void appendArgument(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  // The closing quote follows, so trailing backslashes are doubled too.
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

Result<std::wstring> commandLine(const std::string& program, const std::vector<std::string>& args) {
  // The program name is read by other rules (no escapes at all: a quote only
  // starts or ends a quoted part), so it is always quoted and may not hold
  // a quote itself.
  if (program.empty()) return Error("no program to start");
  if (program.find('"') != std::string::npos) return Error("cannot start " + program);
  std::wstring line = L"\"" + toWide(program) + L"\"";
  for (const std::string& arg : args) {
    line += L' ';
    appendArgument(line, toWide(arg));
  }
  // The limit of CreateProcessW, terminating zero included.
  if (line.size() >= 32767) return Error("the command line is too long");
  return line;
}

std::wstring_view nameOf(std::wstring_view entry) {
  // Entries such as "=C:=C:\\work" keep the drive's current folder; their
  // name starts with the "=".
  const std::size_t eq = entry.find(L'=', 1);
  return entry.substr(0, eq == std::wstring_view::npos ? entry.size() : eq);
}

bool sameName(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The program's own environment with the extra entries put in, as a block
// for CREATE_UNICODE_ENVIRONMENT. Windows compares names without regard to
// letter case, so an extra "path" replaces the inherited "Path".
std::wstring environmentBlock(const Environment& extra) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) entries.emplace_back(p);
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : extra) {
    const std::wstring wideName = toWide(name);
    std::erase_if(entries, [&](const std::wstring& entry) { return sameName(nameOf(entry), wideName); });
    entries.push_back(wideName + L"=" + toWide(value));
  }
  // Windows keeps the block sorted by name, case-insensitively; some
  // programs rely on it.
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    const std::wstring_view na = nameOf(a);
    const std::wstring_view nb = nameOf(b);
    return CompareStringOrdinal(na.data(), static_cast<int>(na.size()), nb.data(), static_cast<int>(nb.size()), TRUE) ==
           CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const std::wstring& e : entries) {
    block += e;
    block += L'\0';
  }
  if (entries.empty()) block += L'\0';
  block += L'\0';
  return block;
}

// The list of handles a child may inherit. Without it a child inherits every
// inheritable handle of the process, including the pipe of another child
// started at the same moment by another thread, whose reader then waits for
// the wrong process to end.
class InheritList {
 public:
  explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      list_ = nullptr;
      return;
    }
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      DeleteProcThreadAttributeList(list_);
      list_ = nullptr;
    }
  }
  ~InheritList() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;

  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

struct Started {
  UniqueHandle process;
  UniqueHandle thread;
};

// Starts the program. With `output` set, the child's standard output goes to
// that handle and its standard input and error to NUL, and only those
// handles are inherited.
Status create(const std::string& program, const std::vector<std::string>& args, const ProcessOptions& options,
              HANDLE output, HANDLE nul, Started& started) {
  Result<std::wstring> line = commandLine(program, args);
  if (!line.ok()) return line.error();
  std::wstring mutableLine = std::move(line).value();  // CreateProcessW may write into it
  const Result<Environment> extra = safeEnvironment(options.extraEnvironment);
  if (!extra.ok()) return extra.error();
  std::wstring environment = environmentBlock(extra.value());

  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  if (options.hideWindow) flags |= CREATE_NO_WINDOW;

  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof(STARTUPINFOW);
  BOOL inherit = FALSE;
  std::optional<InheritList> inheritList;
  if (output != nullptr) {
    info.StartupInfo.cb = sizeof(STARTUPINFOEXW);
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = nul;
    info.StartupInfo.hStdOutput = output;
    info.StartupInfo.hStdError = nul;
    inheritList.emplace(std::vector<HANDLE>{output, nul});
    if (inheritList->get() == nullptr) return Error("cannot start " + program);
    info.lpAttributeList = inheritList->get();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
    inherit = TRUE;
  }

  PROCESS_INFORMATION pi{};
  // No application name: CreateProcessW then finds the program on the
  // search path and adds ".exe", as the command line's first word asks.
  if (!CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, inherit, flags, environment.data(), nullptr,
                      &info.StartupInfo, &pi)) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Error(program + " is not installed");
    return Error("cannot start " + program);
  }
  started.process.reset(pi.hProcess);
  started.thread.reset(pi.hThread);
  return {};
}

}  // namespace

Status startDetached(const std::string& program, const std::vector<std::string>& args, const ProcessOptions& options) {
  Started started;
  return create(program, args, options, nullptr, nullptr, started);
}

Result<ProcessOutput> runAndCapture(const std::string& program, const std::vector<std::string>& args,
                                    const ProcessOptions& options) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  UniqueHandle readEnd;
  UniqueHandle writeEnd;
  if (!CreatePipe(readEnd.put(), writeEnd.put(), &inheritable, 0)) return Error("cannot start " + program);
  // Only the child's end is inherited.
  SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
  UniqueHandle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                               OPEN_EXISTING, 0, nullptr));
  if (!nul) return Error("cannot start " + program);

  Started started;
  if (Status s = create(program, args, options, writeEnd.get(), nul.get(), started); !s.ok()) return s.error();
  // Our copy of the write end must go, or the reads below never see the end.
  writeEnd.reset();
  nul.reset();

  // Read until the child closes its end, before waiting: a child whose output
  // fills the pipe would otherwise wait for us while we wait for it.
  ProcessOutput out;
  char buffer[16384];
  DWORD n = 0;
  // A zero-byte write by the child reads as success with nothing, not as the
  // end; the end is ERROR_BROKEN_PIPE.
  while (ReadFile(readEnd.get(), buffer, sizeof buffer, &n, nullptr)) out.standardOutput.append(buffer, n);
  readEnd.reset();

  WaitForSingleObject(started.process.get(), INFINITE);
  DWORD code = 0;
  out.exitCode = GetExitCodeProcess(started.process.get(), &code) ? static_cast<int>(code) : -1;
  return out;
}

}  // namespace vrn
