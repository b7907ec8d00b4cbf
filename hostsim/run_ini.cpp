#include "run_ini.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "files.h"

namespace hostsim {
namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trimmed(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

}  // namespace

std::string withDiagnostics(const std::string& ini) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < ini.size()) {
    const std::size_t end = ini.find('\n', at);
    lines.push_back(ini.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? ini.size() : end + 1;
  }
  const std::string eol = ini.find("\r\n") != std::string::npos ? "\r" : "";
  int header = -1;
  bool inSection = false, done = false;
  for (std::size_t i = 0; i < lines.size() && !done; ++i) {
    const std::string t = trimmed(lines[i]);
    if (!t.empty() && t[0] == '[') {
      inSection = lower(t) == "[limpwright]";
      if (inSection && header < 0) header = static_cast<int>(i);
      continue;
    }
    const std::size_t eq = t.find('=');
    if (inSection && eq != std::string::npos && lower(trimmed(t.substr(0, eq))) == "debug") {
      lines[i] = "Debug=1" + eol;
      done = true;
    }
  }
  if (!done) {
    if (header >= 0) {
      lines.insert(lines.begin() + header + 1, "Debug=1" + eol);
    } else {
      if (!lines.empty() && !trimmed(lines.back()).empty()) lines.push_back(eol);
      lines.push_back("[Limpwright]" + eol);
      lines.push_back("Debug=1" + eol);
    }
  }
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

DiagnosticsForRun::DiagnosticsForRun(const std::string& dir) : path_(dir + "/Limpwright.ini") {
  had_ = fileExists(path_);
  if (had_) before_ = readFile(path_);
  writeFile(path_, withDiagnostics(before_));
}

DiagnosticsForRun::~DiagnosticsForRun() {
  if (had_) {
    writeFile(path_, before_);
  } else {
    std::remove(path_.c_str());
  }
}

}  // namespace hostsim
