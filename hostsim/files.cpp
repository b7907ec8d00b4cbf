/*
 * Small POSIX file helpers that report a failed file operation by a false or an empty result.
 * Reads and writes are binary, so bytes pass unchanged; readLines works on the text from readFile
 * and is the one place where line ends are taken apart. They share no state.
 */
#include "files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace hostsim {

std::string makeTempFolder(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  // mkdtemp writes the chosen name over the six X characters in place, so it gets a writable,
  // terminated copy.
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return std::string();
  return std::string(buf.data());
}

bool makeFolders(const std::string& path) {
  std::string partial;
  std::stringstream parts(path);
  std::string part;
  if (!path.empty() && path[0] == '/') partial = "/";
  while (std::getline(parts, part, '/')) {
    // Doubled slashes give empty parts: "/a//b" makes "/a", then "/a/b".
    if (part.empty()) continue;
    partial += part;
    if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    partial += "/";
  }
  // EEXIST also comes back for a plain file of that name, so the end result must prove to be a
  // folder.
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool copyFile(const std::string& from, const std::string& to, std::string* error) {
  std::ifstream in(from, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read " + from;
    return false;
  }
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!out) {
    if (error) *error = "cannot write " + to;
    return false;
  }
  out << in.rdbuf();
  // Closing flushes what is still buffered, so the check below also catches a late write error.
  out.close();
  if (!out) {
    if (error) *error = "write failed: " + to;
    return false;
  }
  return true;
}

bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A file that cannot be opened reads as empty text, the same as an empty file.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::stringstream s(readFile(path));
  std::string line;
  while (std::getline(s, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

}  // namespace hostsim
