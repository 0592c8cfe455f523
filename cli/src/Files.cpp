// The tool's input and output files: the limit on what it reads
// (--max-bytes), reading a file or standard input whole, and writing a
// file whole or not at all.
#include "Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <utility>
#include <vector>

namespace KelTool {

std::size_t& MaxBytes() {
  static std::size_t limit = kDefaultMaxBytes;
  return limit;
}

void AddMaxBytesOption(CLI::App& command) {
  command
      .add_option("--max-bytes", MaxBytes(),
                  "Refuse an input (file, patch or standard input) larger than this; with "
                  "--lines, a document of the stream larger than this; 0: no limit")
      ->check([](const std::string& value) {
        return value.find('-') == std::string::npos ? std::string() : "must not be negative";
      })
      ->transform(CLI::AsSizeValue(false))
      ->capture_default_str();
}

namespace {

// Reads into [data, data + size) until it is full or the input ends;
// returns the count read.
std::size_t Fill(int fd, const std::string& name, char* data, std::size_t size) {
  std::size_t used = 0;
  while (used < size) {
    const ssize_t n = ::read(fd, data + used, size - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      throw ToolError(name == "-"
                          ? std::string("cannot read standard input: ") + std::strerror(error)
                          : std::string("cannot read: ") + std::strerror(error),
                      name);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  return used;
}

// Everything `fd` holds, at most MaxBytes(). A regular file's size is
// known up front: it is checked first and the file read straight into
// the string. Anything else is read in blocks of growing size, which are
// never copied while they grow: input past the limit is refused having
// used about the limit's worth of memory, and input within it costs its
// size twice, once the blocks are joined.
void ReadAll(int fd, const std::string& name, std::string& text) {
  const std::size_t limit = MaxBytes();
  // One byte past the limit is enough to know it is passed.
  auto room = [limit](std::size_t wanted, std::size_t total) {
    return limit == 0 ? wanted : std::min(wanted - 1, limit - total) + 1;
  };
  auto tooLarge = [&name](const std::string& size) {
    return ToolError("too large: " + size + " (--max-bytes)", name);
  };
  const std::string more = "more than the limit of " + std::to_string(limit) + " bytes";
  std::size_t total = 0;
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    const auto size = static_cast<std::size_t>(info.st_size);
    if (limit != 0 && size > limit) {
      throw tooLarge(std::to_string(size) + " bytes, the limit is " + std::to_string(limit));
    }
    text.resize(size + 1);  // + 1 sees the end at once
    total = Fill(fd, name, &text[0], text.size());
    if (total <= size) {
      text.resize(total);
      return;
    }
    // The file grew while it was read: the rest as from a stream.
  }
  std::vector<std::pair<std::unique_ptr<char[]>, std::size_t>> blocks;
  for (std::size_t block = 1 << 16;; block = std::min<std::size_t>(2 * block, 64 << 20)) {
    if (limit != 0 && total > limit) throw tooLarge(more);
    const std::size_t size = room(block, total);
    blocks.emplace_back(new char[size], 0);
    blocks.back().second = Fill(fd, name, blocks.back().first.get(), size);
    total += blocks.back().second;
    if (blocks.back().second < size) break;  // the end
  }
  if (limit != 0 && total > limit) throw tooLarge(more);
  text.reserve(total);
  for (auto& block : blocks) {
    text.append(block.first.get(), block.second);
    block.first.reset();
  }
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  explicit Descriptor(int d) : fd(d) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  // Closes now; false with errno set when that fails.
  bool Close() {
    const int d = fd;
    fd = -1;
    return ::close(d) == 0;
  }
};

std::string Folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string LastName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// True when `folder` lies in /proc, whose links (/dev/stdout, /dev/fd/1,
// /proc/self/fd/1) name open files rather than paths.
bool InProc(const std::string& folder) {
  std::unique_ptr<char, void (*)(void*)> real(::realpath(folder.c_str(), nullptr), std::free);
  return real &&
         (std::strcmp(real.get(), "/proc") == 0 || std::strncmp(real.get(), "/proc/", 6) == 0);
}

bool WriteAllTo(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

ToolError WriteError(const std::string& what, int error, const std::string& name) {
  return ToolError(what + ": " + std::strerror(error), name);
}

// The target written in place, as a device or a FIFO wants.
void WriteDirectly(const std::string& name, const std::string& text) {
  Descriptor out(::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.fd < 0) throw WriteError("cannot open for writing", errno, name);
  if (!WriteAllTo(out.fd, text) || !out.Close()) throw WriteError("cannot write", errno, name);
}

// A temporary file, removed (and closed) unless it was renamed.
struct TemporaryFile {
  std::string path;
  Descriptor file;
  ~TemporaryFile() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

// Replaces the regular file `path` (named `name` by the user; `existing`
// its status, or null for a new file) by a file holding `text`.
void Replace(const std::string& name, const std::string& path, const struct stat* existing,
             const std::string& text) {
  // The file's own permission still decides, as it did for writing in place.
  if (existing != nullptr && ::access(path.c_str(), W_OK) != 0) {
    throw WriteError("cannot open for writing", errno, name);
  }
  const std::string folder = Folder(path);
  // ".NAME.kel-XXXXXX", the name shortened so that the whole fits NAME_MAX.
  std::string last = LastName(path).substr(0, NAME_MAX - 20);
  TemporaryFile temporary;
  std::string pattern = (folder == "/" ? "" : folder) + "/." + last + ".kel-XXXXXX";
  temporary.file.fd = ::mkostemp(&pattern[0], O_CLOEXEC);
  if (temporary.file.fd < 0) {
    throw WriteError("cannot write: cannot create a temporary file in \"" + folder + '"', errno,
                     name);
  }
  temporary.path = pattern;
  const int fd = temporary.file.fd;
  mode_t mode;
  if (existing != nullptr) {
    // The owner first (changing it clears the set-id bits); only what is
    // permitted: the group alone when the user may not give the file away.
    if (::fchown(fd, existing->st_uid, existing->st_gid) != 0) {
      if (::fchown(fd, static_cast<uid_t>(-1), existing->st_gid) != 0) {
        // The temporary file's own owner and group stay.
      }
    }
    mode = existing->st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(fd, mode) != 0) throw WriteError("cannot write: cannot set its mode", errno, name);
  if (!WriteAllTo(fd, text)) throw WriteError("cannot write", errno, name);
  if (::fsync(fd) != 0) throw WriteError("cannot write", errno, name);
  if (!temporary.file.Close()) throw WriteError("cannot write", errno, name);
  if (::rename(temporary.path.c_str(), path.c_str()) != 0) {
    throw WriteError("cannot write: cannot replace it", errno, name);
  }
  temporary.path.clear();  // it is the file now
  // The rename lasts once the folder is synced; a file system that cannot
  // sync a folder (EINVAL) has nothing more to do.
  Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.fd < 0 || (::fsync(directory.fd) != 0 && errno != EINVAL)) {
    throw WriteError("written, but its folder cannot be synced", errno, name);
  }
}

}  // namespace

namespace {

// Standard input is read by one reader only.
void ClaimStandardInput() {
  static bool consumed = false;
  if (consumed) throw ToolError("standard input can be read only once", "-");
  consumed = true;
}

}  // namespace

std::string ReadInput(const std::string& name) {
  std::string text;
  if (name == "-") {
    ClaimStandardInput();
    ReadAll(STDIN_FILENO, name, text);
    return text;
  }
  Descriptor in(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) throw ToolError(std::string("cannot open: ") + std::strerror(errno), name);
  ReadAll(in.fd, name, text);
  return text;
}

InputFile::InputFile(const std::string& name) : name_(name) {
  if (name == "-") {
    ClaimStandardInput();
    fd_ = STDIN_FILENO;
    return;
  }
  fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw ToolError(std::string("cannot open: ") + std::strerror(errno), name);
}

InputFile::~InputFile() {
  if (fd_ >= 0 && fd_ != STDIN_FILENO) ::close(fd_);
}

std::size_t InputFile::Read(char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_, data, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    const int error = errno;
    throw ToolError(name_ == "-"
                        ? std::string("cannot read standard input: ") + std::strerror(error)
                        : std::string("cannot read: ") + std::strerror(error),
                    name_);
  }
}

void WriteOutput(const std::string& name, const std::string& text) {
  if (name.empty() || name == "-") {
    std::cout << text;
    std::cout.flush();
    if (!std::cout) throw ToolError("cannot write standard output");
    return;
  }
  // Follow symbolic links to the file they name, hop by hop, so that the
  // file is replaced and the links stay.
  std::string path = name;
  for (int hops = 0;; ++hops) {
    if (InProc(Folder(path))) return WriteDirectly(name, text);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return Replace(name, path, nullptr, text);  // a new file
    if (S_ISREG(info.st_mode)) return Replace(name, path, &info, text);
    if (!S_ISLNK(info.st_mode)) return WriteDirectly(name, text);
    if (hops == 40) throw WriteError("cannot open for writing", ELOOP, name);
    std::string link(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), &link[0], link.size());
    if (n < 0 || static_cast<std::size_t>(n) >= link.size()) {
      throw WriteError("cannot open for writing", n < 0 ? errno : ENAMETOOLONG, name);
    }
    link.resize(static_cast<std::size_t>(n));
    path = link[0] == '/' ? link : Folder(path) + "/" + link;
  }
}

}  // namespace KelTool
