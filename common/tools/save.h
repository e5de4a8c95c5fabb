// The files that a check names besides its inputs: ANSWERS, and the file a
// differing case is saved to (--save-case). Files are told apart by what
// they are (device and inode, symbolic links followed), not by their names,
// and a case is saved into a temporary file beside its target and renamed
// over it, so that a failed write leaves the old file as it was.
#pragma once

#include <fcntl.h>
#include <libgen.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/reading/retain.h"
#include "common/writing/output.h"

namespace filter {

// What a path or a descriptor is; nothing where it does not exist.
struct Identity {
  dev_t dev;
  ino_t ino;
  bool regular;
  bool operator==(const Identity& o) const {
    return dev == o.dev && ino == o.ino;
  }
};
inline std::optional<Identity> identity(const struct stat& st) {
  return Identity{st.st_dev, st.st_ino, S_ISREG(st.st_mode)};
}
inline std::optional<Identity> identity_of(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return identity(st);
}
inline std::optional<Identity> identity_of(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return std::nullopt;
  return identity(st);
}

// Where a saved case goes: the file the target names, symbolic links
// followed, and its folder.
struct Target {
  std::string path;
  std::string folder;
  std::optional<struct stat> was;  // what is there now, if anything
};
inline Target target_of(const std::string& name) {
  Target t;
  std::unique_ptr<char, decltype(&std::free)> real(
      realpath(name.c_str(), nullptr), &std::free);
  t.path = real ? real.get() : name;
  struct stat st;
  if (stat(t.path.c_str(), &st) == 0) t.was = st;
  std::string copy = t.path;
  t.folder = dirname(copy.data());
  return t;
}

// Before the run: 0, or the errno of why name cannot take a saved case (its
// folder cannot be written, or it cannot).
inline int writable(const Target& t) {
  if (t.was && !S_ISREG(t.was->st_mode)) {
    return access(t.path.c_str(), W_OK) == 0 ? 0 : errno;
  }
  struct stat st;
  if (stat(t.folder.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return access(t.folder.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

// Writes the kept bytes [from, to) and then tail to fd; 0 or the errno.
inline int put_kept(int fd, const Retained& kept, uint64_t from, uint64_t to,
                    std::string_view tail) {
  std::unique_ptr<char[]> buf(new char[Retained::kBlock / 8]);
  while (from < to) {
    std::size_t n = kept.read(
        from, buf.get(), std::min<uint64_t>(to - from, Retained::kBlock / 8));
    if (n == 0) return EIO;
    if (int err = write_all(fd, buf.get(), n)) return err;
    from += n;
  }
  return write_all(fd, tail.data(), tail.size());
}

// Saves what put(fd) writes (0 or the errno) to name: a file that is not
// regular (a terminal, a pipe) is written as it is; anything else goes to a
// temporary file in the same folder, which replaces the target once it is
// whole and is removed on any failure. 0 or the errno.
template <class Put>
int save_with(const std::string& name, Put put) {
  Target t = target_of(name);
  if (t.was && !S_ISREG(t.was->st_mode)) {
    int fd = open(t.path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = put(fd);
    if (close(fd) != 0 && err == 0) err = errno;
    return err;
  }
  std::string base = t.path.substr(t.path.rfind('/') + 1);
  std::string tmp = t.folder + "/." + base + ".XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  mode_t mode = 0;
  if (t.was) {
    mode = t.was->st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  int err = fchmod(fd, mode) != 0 ? errno : 0;
  if (err == 0) err = put(fd);
  if (close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && rename(tmp.c_str(), t.path.c_str()) != 0) err = errno;
  if (err != 0) unlink(tmp.c_str());
  return err;
}

// The kept bytes [from, to), then tail, saved to name.
inline int save_kept(const std::string& name, const Retained& kept,
                     uint64_t from, uint64_t to, std::string_view tail) {
  return save_with(name,
                   [&](int fd) { return put_kept(fd, kept, from, to, tail); });
}

// Text saved to name.
inline int save_text(const std::string& name, std::string_view text) {
  return save_with(
      name, [&](int fd) { return write_all(fd, text.data(), text.size()); });
}

// A named input, for the guard below: its name, and null for standard input.
inline std::optional<Identity> input_identity(const std::string& name) {
  return name == "-" ? identity_of(0) : identity_of(name);
}

// The files of a check apart from its inputs, said before the run: empty
// where all is well, else the line that says why not. ANSWERS may not be an
// input; the saved case may not replace an input, ANSWERS or the file that
// standard output or error goes to, and its folder must take it.
inline std::string guard(const char* program, const std::string& answers,
                         const std::optional<std::string>& save,
                         const std::vector<std::string>& inputs) {
  std::string p = program;
  std::optional<Identity> theirs = input_identity(answers);
  for (const std::string& in : inputs) {
    std::optional<Identity> mine = input_identity(in);
    if (theirs && mine && *theirs == *mine) {
      return p + ": ANSWERS '" + answers + "' is the input '" + in +
             "' itself; give the answers and the input apart";
    }
  }
  if (!save) return {};
  Target t = target_of(*save);
  if (t.was) {
    std::optional<Identity> it = identity(*t.was);
    auto clash = [&](const std::optional<Identity>& other) {
      return other && *other == *it;
    };
    for (const std::string& in : inputs) {
      if (clash(input_identity(in)))
        return p + ": --save-case='" + *save + "' would replace the input '" +
               in + "'";
    }
    if (clash(theirs))
      return p + ": --save-case='" + *save + "' would replace ANSWERS '" +
             answers + "'";
    for (int fd : {1, 2}) {
      std::optional<Identity> out = identity_of(fd);
      if (clash(out) && out->regular) {
        return p + ": --save-case='" + *save +
               "' would replace the file that standard " +
               (fd == 1 ? "output" : "error") + " goes to";
      }
    }
  }
  if (int err = writable(t))
    return p + ": " + *save + ": " + std::strerror(err);
  return {};
}

}  // namespace filter
