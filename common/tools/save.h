// Every file a run writes besides its answers (--save-case, --draw, the
// cases --keep keeps): checked before the run against every file it reads
// and against one another, telling files apart by what they are (device and
// inode, links followed), not by their names; and each written into a
// temporary file beside its target and renamed over it once whole, so that
// a failed write leaves the old file as it was.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <libgen.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/harness/options.h"
#include "common/reading/retain.h"
#include "common/writing/output.h"

namespace filter {

// What a path or a descriptor is; nothing where it does not exist.
struct Identity {
  dev_t dev;
  ino_t ino;
  bool regular;
  bool device;  // a character device (a terminal, /dev/null): no file to lose
  bool operator==(const Identity& o) const {
    return dev == o.dev && ino == o.ino;
  }
};
inline std::optional<Identity> identity(const struct stat& st) {
  return Identity{st.st_dev, st.st_ino, S_ISREG(st.st_mode),
                  S_ISCHR(st.st_mode)};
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

inline std::string folder_of(std::string path) { return dirname(path.data()); }
inline std::string base_of(std::string path) { return basename(path.data()); }

// A name with its folder's symbolic links resolved, as far as the folders
// exist: the place a file of that name is written.
inline std::string resolved(const std::string& name) {
  std::unique_ptr<char, decltype(&std::free)> real(
      realpath(name.c_str(), nullptr), &std::free);
  if (real) return real.get();
  std::string folder = folder_of(name);
  if (folder == name) return name;
  std::string f = resolved(folder);
  return (f == "/" ? "" : f) + "/" + base_of(name);
}

// Where a written file goes: the file the target names, symbolic links
// followed (a dangling one to the file it would name), and its folder. A
// file there that is not regular (a terminal, a pipe, /dev/fd/N) is
// written through the name as given.
struct Target {
  std::string path;
  std::string folder;
  std::optional<struct stat> was;  // what is there now, if anything
  int err = 0;                     // else why not: ENOENT, or ELOOP...
};
inline Target target_of(const std::string& name) {
  Target t;
  struct stat st;
  if (stat(name.c_str(), &st) == 0) {
    t.was = st;
    t.path = S_ISREG(st.st_mode) ? resolved(name) : name;
  } else {
    t.err = errno;
    std::string p = name;
    char link[PATH_MAX];
    for (int hops = 0; hops < 40; ++hops) {
      ssize_t n = readlink(p.c_str(), link, sizeof link);
      if (n <= 0 || static_cast<std::size_t>(n) >= sizeof link) break;
      std::string to(link, static_cast<std::size_t>(n));
      p = to.front() == '/' ? to : folder_of(p) + "/" + to;
    }
    t.path = resolved(p);
  }
  t.folder = folder_of(t.path);
  return t;
}

// Before the run: 0, or the errno of why the target cannot be written (its
// folder cannot be written, or it cannot, or it is a folder).
inline int writable(const std::string& name, const Target& t) {
  if (name.ends_with('/') || (t.was && S_ISDIR(t.was->st_mode))) return EISDIR;
  if (t.was && !S_ISREG(t.was->st_mode)) {
    return access(t.path.c_str(), W_OK) == 0 ? 0 : errno;
  }
  if (!t.was && t.err != ENOENT) return t.err;
  // The temporary name beside it: ".NAME.XXXXXX".
  if (t.path.size() - t.folder.size() + 8 > NAME_MAX) return ENAMETOOLONG;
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
    // Opened without blocking: a FIFO that no one reads is an error, not a
    // hang.
    int fd = open(t.path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno;
    if (int fl = fcntl(fd, F_GETFL); fl >= 0)
      fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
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

// The names --keep gives the cases it keeps: FILTER-HASH.in and .out, the
// hash in 16 hexadecimal digits.
inline bool kept_name(std::string_view program, std::string_view base) {
  std::string_view ext = base.ends_with(".in")    ? ".in"
                         : base.ends_with(".out") ? ".out"
                                                  : "";
  if (ext.empty() || !base.starts_with(program) ||
      base.size() != program.size() + 1 + 16 + ext.size() ||
      base[program.size()] != '-')
    return false;
  for (char c : base.substr(program.size() + 1, 16)) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f'))
      return false;
  }
  return true;
}

// Every file a run writes (--save-case, --draw, the cases --keep keeps),
// told apart before the run from every file it reads (inputs, ANSWERS, the
// cases in the --keep folder), from the files standard output and error
// go to, and from one another; and each where it can be written. Empty
// where all is well, else the one line that says why not. inputs: the
// FILEs the run reads ("-" for standard input).
inline std::string guard(const char* program, const Options& o,
                         const std::vector<std::string>& inputs) {
  std::string p = std::string(program) + ": ";
  struct Read {
    std::string what;  // as a refusal names it
    std::optional<Identity> is;
  };
  std::vector<Read> reads;
  for (const std::string& in : inputs)
    reads.push_back({"the input '" + in + "'", input_identity(in)});
  if (o.check) {
    std::optional<Identity> theirs = input_identity(*o.check);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      if (theirs && reads[i].is && *theirs == *reads[i].is) {
        return p + "ANSWERS '" + *o.check + "' is the input '" + inputs[i] +
               "' itself; give the answers and the input apart";
      }
    }
    reads.push_back({"ANSWERS '" + *o.check + "'", theirs});
  }
  // Standard output and error, where they go to files.
  struct Standard {
    Identity is;
    std::string what;
  };
  std::vector<Standard> standard;
  for (int fd : {1, 2}) {
    std::optional<Identity> is = identity_of(fd);
    if (is && is->regular) {
      standard.push_back({*is, std::string("the file that standard ") +
                                   (fd == 1 ? "output" : "error") +
                                   " goes to"});
    }
  }
  // The --keep folder: the hunt reads its *.in first, and may replace the
  // cases it kept there before.
  std::optional<Identity> folder;
  std::string keep_at;
  std::vector<Identity> cases;  // what the folder's names of cases hold
  if (o.keep) {
    keep_at = resolved(*o.keep);
    std::string k = "--keep=" + *o.keep + ": ";
    struct stat st;
    if (stat(o.keep->c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return p + k + std::strerror(ENOTDIR);
      if (access(o.keep->c_str(), W_OK | X_OK) != 0)
        return p + k + std::strerror(errno);
      folder = identity(st);
      std::vector<std::string> names;
      if (DIR* d = opendir(o.keep->c_str())) {
        while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
        closedir(d);
      }
      std::sort(names.begin(), names.end());
      for (const std::string& n : names) {
        std::string path = *o.keep + "/" + n;
        std::optional<Identity> is = identity_of(path);
        if (kept_name(program, n) && is) {
          for (const Standard& f : standard) {
            if (*is == f.is)
              return p + "--keep='" + *o.keep + "' may replace '" + path +
                     "', " + f.what;
          }
          cases.push_back(*is);
        }
        if (n.size() > 3 && n.ends_with(".in"))
          reads.push_back({"the input '" + path + "'", is});
      }
    }
  }
  struct Written {
    std::string option, name;
    Target t;
    std::optional<Identity> is;
  };
  std::vector<Written> outs;
  if (o.save_case) outs.push_back({"--save-case", *o.save_case, {}, {}});
  if (o.draw) outs.push_back({"--draw", *o.draw, {}, {}});
  for (std::size_t i = 0; i < outs.size(); ++i) {
    Written& w = outs[i];
    w.t = target_of(w.name);
    if (w.t.was) w.is = identity(*w.t.was);
    std::string me = p + w.option + "='" + w.name + "'";
    if (w.is && folder && *w.is == *folder)
      return me + " is the --keep folder itself";
    if (w.is && !w.is->device) {
      for (const Read& r : reads) {
        if (r.is && *r.is == *w.is) return me + " would replace " + r.what;
      }
      for (const Standard& f : standard) {
        if (f.is == *w.is) return me + " would replace " + f.what;
      }
      for (const Identity& c : cases) {
        if (c == *w.is)
          return me + " would replace a case kept in --keep='" + *o.keep + "'";
      }
    }
    for (std::size_t j = 0; j < i; ++j) {
      const Written& v = outs[j];
      bool same = w.is ? v.is && *v.is == *w.is && !w.is->device
                       : !v.is && v.t.path == w.t.path;
      if (same) return me + " would replace " + v.option + "='" + v.name + "'";
    }
    bool in_keep = o.keep && w.t.folder == keep_at;
    if (in_keep && kept_name(program, base_of(w.t.path)))
      return me + " would replace a case kept in --keep='" + *o.keep + "'";
    // A folder the hunt is to make is found writable, or not, by making it.
    if (in_keep && !folder) continue;
    if (int err = writable(w.name, w.t))
      return p + w.option + "=" + w.name + ": " + std::strerror(err);
  }
  return {};
}

}  // namespace filter
