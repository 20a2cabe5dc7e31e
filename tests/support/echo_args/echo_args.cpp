/*
 * Builds one answer string and an exit code from an argument list, then hands the answer to the
 * caller's writer or puts it in a file. The destination is settled first, so a mode word counts
 * only when it comes first in what remains.
 */
#include "tests/support/echo_args/echo_args.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/environment.h"
#include "base/paths.h"

namespace vrn::test {

namespace {

std::string answerFor(const std::vector<std::string>& args, int& exitCode) {
  std::string out;
  if (!args.empty() && args[0] == "--exit" && args.size() == 2) {
    exitCode = std::stoi(args[1]);
    return out;
  }
  if (!args.empty() && args[0] == "--sleep" && args.size() == 2) {
    std::this_thread::sleep_for(std::chrono::seconds(std::stoi(args[1])));
    return out;
  }
  if (!args.empty() && args[0] == "--bulk" && args.size() == 2) {
    return std::string(std::stoul(args[1]), 'x');
  }
  if (!args.empty() && args[0] == "--env") {
    for (std::size_t i = 1; i < args.size(); ++i) {
      out += getEnv(args[i]).value_or("(unset)");
      out += '\0';
    }
    return out;
  }
  for (const std::string& a : args) {
    out += a;
    out += '\0';
  }
  // With "A,B" the names are cut at 0 to 1 and 2 to 3; the missing last comma counts as the end of
  // the text, so start becomes 4 and the loop stops. A trailing comma adds no item.
  const std::string names = getEnv("VRN_ECHO_ENV").value_or("");
  for (std::size_t start = 0; start < names.size();) {
    const std::size_t comma = std::min(names.find(',', start), names.size());
    out += getEnv(names.substr(start, comma - start)).value_or("(unset)");
    out += '\0';
    start = comma + 1;
  }
  return out;
}

}  // namespace

int echoArgsMain(const std::vector<std::string>& givenArgs, void (*writeOut)(const std::string& bytes)) {
  int exitCode = 0;
  std::vector<std::string> args = givenArgs;
  // Put in front, so the variable wins over a "--to" among the arguments, which is then echoed as
  // text.
  if (const auto to = getEnv("VRN_ECHO_TO"); to && !to->empty()) args.insert(args.begin(), {"--to", *to});
  if (args.size() >= 2 && args[0] == "--to") {
    const std::filesystem::path target = pathFromUtf8(args[1]);
    const std::string answer = answerFor({args.begin() + 2, args.end()}, exitCode);
    std::filesystem::path temporary = target;
    temporary += ".part";
    {
      std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
      file << answer;
      if (!file) return 3;
    }
    // The block above has closed the stream, so the file is complete before it takes its final
    // name.
    std::error_code ec;
    std::filesystem::rename(temporary, target, ec);
    return ec ? 3 : exitCode;
  }
  writeOut(answerFor(args, exitCode));
  return exitCode;
}

}  // namespace vrn::test
