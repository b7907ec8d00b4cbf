// The folder a tool writes its pictures into: made when missing, and refused when it lies in
// the source tree outside the build folder, so that a slip of the command line never scatters
// pictures among the sources. The build passes both trees in (LW_SOURCE_DIR, LW_BINARY_DIR).
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace outfolder {

namespace detail {

inline std::string resolved(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

inline bool within(const std::string& path, const std::string& tree) {
  return !tree.empty() &&
         (path == tree ||
          (path.size() > tree.size() && path.compare(0, tree.size(), tree) == 0 && path[tree.size()] == '/'));
}

}  // namespace detail

// The full path `dir` names, whether or not it exists yet: the deepest part that exists,
// resolved, with the rest after it.
inline std::string fullPath(const std::string& dir) {
  std::string head = dir, tail;
  while (!head.empty()) {
    const std::string r = detail::resolved(head);
    if (!r.empty()) return tail.empty() ? r : r + "/" + tail;
    const std::size_t cut = head.find_last_of('/');
    const std::string last = cut == std::string::npos ? head : head.substr(cut + 1);
    if (!last.empty() && last != ".") tail = tail.empty() ? last : last + "/" + tail;
    head = cut == std::string::npos ? std::string() : head.substr(0, cut);
    if (cut == 0) head = "/";
  }
  const std::string here = detail::resolved(".");
  return tail.empty() ? here : here + "/" + tail;
}

// Makes `dir` and its parents. `out` gets the folder's full path. False with the reason in
// `why` when it cannot be made, or when it lies inside `sourceTree` but outside both
// `buildTree` and the source tree's own build folder (checked before anything is made).
inline bool prepare(const std::string& dir, const std::string& sourceTree, const std::string& buildTree,
                    std::string* out, std::string* why) {
  if (dir.empty()) {
    *why = "no output folder given";
    return false;
  }
  const std::string path = fullPath(dir);
  const std::string source = detail::resolved(sourceTree), build = detail::resolved(buildTree);
  if (detail::within(path, source) && !detail::within(path, build) &&
      !detail::within(path, source + "/build")) {
    *why = path + " lies in the source tree; give a folder outside it or under " + source + "/build";
    return false;
  }
  for (std::size_t at = 1; at <= dir.size(); ++at) {
    if (at < dir.size() && dir[at] != '/') continue;
    const std::string part = dir.substr(0, at);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      *why = "cannot create " + part + ": " + std::strerror(errno);
      return false;
    }
  }
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *why = dir + " is not a folder";
    return false;
  }
  *out = detail::resolved(dir);
  return true;
}

#if defined(LW_SOURCE_DIR) && defined(LW_BINARY_DIR)
// The same against the trees this program was built from.
inline bool prepare(const std::string& dir, std::string* out, std::string* why) {
  return prepare(dir, LW_SOURCE_DIR, LW_BINARY_DIR, out, why);
}
#endif

}  // namespace outfolder
