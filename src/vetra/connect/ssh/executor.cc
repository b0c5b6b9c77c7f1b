// Commands and copies over one SSH client connection.
#include <cerrno>
#include <cstring>
#include <fstream>

#include "base/file.h"
#include "base/format.h"
#include "base/path.h"
#include "platform/file_info.h"
#include "vetra/connect/shell_quote.h"
#include "vetra/connect/ssh/ssh.h"

namespace connectable::ssh {

namespace {

// Standard input backed by a string; each Read copies up to n bytes from the current offset.
class stringReader : public platform::Reader {
 public:
  explicit stringReader(std::string s) : s_(std::move(s)) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    // Once everything is copied, k is 0, which the reader's users take as end of input, so an
    // empty string gives immediate end of input.
    size_t k = std::min(n, s_.size() - off_);
    std::copy_n(s_.data() + off_, k, buf);
    off_ += k;
    return k;
  }

 private:
  std::string s_;
  size_t off_ = 0;
};

// Streams a host file in binary mode; the stream is opened in the constructor, so ok() must be
// checked before reading.
class fileReader : public platform::Reader {
 public:
  explicit fileReader(const std::string& path) : in_(path, std::ios::binary), path_(path) {}
  bool ok() const { return static_cast<bool>(in_); }
  base::Result<size_t> Read(char* buf, size_t n) override {
    // A short read at end of file sets eof and fail but not bad, so it is not an error: gcount
    // gives the bytes actually read, and 0 marks the end.
    in_.read(buf, static_cast<std::streamsize>(n));
    if (in_.bad()) return base::Err("read " + path_ + ": input/output error");
    return static_cast<size_t>(in_.gcount());
  }

 private:
  std::ifstream in_;
  std::string path_;
};

// Streams one host file into "cat" on the device.
base::Status CopyFile(Client& client, const std::string& hostPath, const std::string& devicePath, bool useSudo,
                      base::log::Logger* logger) {
  auto in = std::make_unique<fileReader>(hostPath);
  if (!in->ok()) {
    return base::Err(base::Sprintf("failed to open file: %s", "open " + hostPath + ": " + std::strerror(errno)));
  }
  const std::string target = ShellQuotePath(devicePath);
  // With sudo, the whole "cat > path" goes to a root shell as one quoted argument, because
  // otherwise the redirection would be opened by the unprivileged login shell. The path is quoted
  // first, then quoted again as part of the sh -c argument.
  const std::string cmd = useSudo ? "sudo /bin/sh -c " + ShellQuote("cat > " + target) : "cat > " + target;
  // A zero timeout waits without limit, so a large file is never cut off. Any outcome other than
  // kOk, including a non-zero exit, fails the copy.
  auto r = Execute(client, cmd, {}, std::move(in), std::chrono::nanoseconds(0), logger);
  if (r.wait.kind != WaitResult::Kind::kOk) return std::unexpected(r.wait.error);
  return base::Ok();
}

base::Status MakeDir(Client& client, const std::string& devicePath, bool useSudo, base::log::Logger* logger) {
  // No -p: an existing directory makes mkdir exit 1, so copying onto an existing folder fails at
  // its top level.
  const std::string cmd = (useSudo ? "sudo mkdir " : "mkdir ") + ShellQuotePath(devicePath);
  auto r = Execute(client, cmd, {}, nullptr, std::chrono::nanoseconds(0), logger);
  if (r.wait.kind != WaitResult::Kind::kOk) return std::unexpected(r.wait.error);
  return base::Ok();
}

// The folder itself first, then its entries in lexical order, depth first; `rel` is the
// entry's path below the source folder ("" for the folder itself).
base::Status CopyTree(Client& client, const std::string& hostPath, const std::string& rel, const std::string& target,
                      bool useSudo, base::log::Logger* logger) {
  // Lstat does not follow links, so a symlink in the tree is neither a directory nor a regular
  // file and stops the whole copy with the mode error.
  auto info = platform::Lstat(hostPath);
  if (!info) return base::Err(base::Sprintf("error walking directory: %s", info.error()));
  // Example: target "/t", rel "b/deeper" gives "/t/b/deeper"; rel is empty only for the source
  // folder itself, which maps onto target.
  const std::string devicePath = rel.empty() ? target : base::path::Join(target, rel);
  if (info->IsDir()) {
    if (auto s = MakeDir(client, devicePath, useSudo, logger); !s) {
      return base::Err(base::Sprintf("directory creation failed: %s", s.error()));
    }
    auto entries = base::file::ListDir(hostPath);
    if (!entries) return base::Err(base::Sprintf("error walking directory: %s", entries.error()));
    for (const auto& e : *entries) {
      // rel grows by one name per level: "" → "b" → "b/deeper". The first failing entry ends the
      // walk, leaving entries already copied in place.
      auto s = CopyTree(client, base::path::Join(hostPath, e.name), rel.empty() ? e.name : rel + "/" + e.name, target,
                        useSudo, logger);
      if (!s) return s;
    }
    return base::Ok();
  }
  if (!info->IsRegular()) {
    return base::Err(base::Sprintf("mode %v not supported for file path '%s'", info->ModeString(), hostPath));
  }
  if (auto s = CopyFile(client, hostPath, devicePath, useSudo, logger); !s) {
    return base::Err(base::Sprintf("file copy failed: %s", s.error()));
  }
  return base::Ok();
}

}  // namespace

std::unique_ptr<platform::Reader> StringReader(std::string data) {
  return std::make_unique<stringReader>(std::move(data));
}

ExecResult Execute(Client& client, const std::string& commandLine, const std::map<std::string, std::string>& envVars,
                   std::unique_ptr<platform::Reader> stdin, std::chrono::nanoseconds timeout, base::log::Logger* logger) {
  CommandSpec cmdSpec;
  cmdSpec.commandLine = commandLine;
  // The map's key order becomes the order in which variables are sent.
  for (const auto& kv : envVars) cmdSpec.env.emplace_back(kv);
  // Start always gets a reader; null input becomes an empty one so the remote side sees end of
  // input at once.
  cmdSpec.stdin = stdin ? std::move(stdin) : std::make_unique<stringReader>("");
  cmdSpec.logger = logger;
  auto cmd = client.Start(std::move(cmdSpec));
  ExecResult r;
  // A positive timeout kills the command on expiry; 0 or a negative value blocks until it ends.
  r.wait = timeout > std::chrono::nanoseconds(0) ? cmd->WaitWithTimeout(timeout) : cmd->Wait();
  // Read only after the wait, when the output is complete.
  r.StdOut = cmd->Stdout();
  r.StdErr = cmd->Stderr();
  if (r.wait.kind == WaitResult::Kind::kExit) {
    // Example: "Process exited with status 1. Error output: mkdir: cannot create directory …".
    r.wait.error = base::Errorf("%s. Error output: %s", r.wait.error, r.StdErr);
  }
  return r;
}

base::Status CopyToDevice(Client& client, const CopyToDeviceRequest& request, base::log::Logger* logger) {
  auto info = platform::Lstat(request.SourcePath);
  if (!info) return std::unexpected(info.error());
  base::Status s;
  // The same Lstat rule as in CopyTree applies to the top-level source: a link given directly is
  // refused.
  if (info->IsDir()) {
    s = CopyTree(client, request.SourcePath, "", request.TargetPath, request.UseSudo, logger);
    if (!s) s = base::Err(base::Sprintf("directory copy failed: %s", s.error()));
  } else if (!info->IsRegular()) {
    s = base::Err(base::Sprintf("mode %v not supported for file path '%s'", info->ModeString(), request.SourcePath));
  } else {
    s = CopyFile(client, request.SourcePath, request.TargetPath, request.UseSudo, logger);
    if (!s) s = base::Err(base::Sprintf("file copy failed: %s", s.error()));
  }
  // Example chain: "failed to copy file '<src>' to device: directory copy failed: directory
  // creation failed: Process exited with status 1. …".
  if (!s) return base::Err(base::Sprintf("failed to copy file '%s' to device: %v", request.SourcePath, s.error()));
  return base::Ok();
}

}  // namespace connectable::ssh
