/*
 * Lays settings over the text of an ini file and puts the file back afterwards. settingsOf() turns
 * lines into key and value pairs, withSettings() merges them into the text line by line, and
 * SettingsForRun writes the merged file when built and undoes it when destroyed.
 */
#include "run_ini.h"

#include <cctype>
#include <cstdio>

#include "files.h"

namespace hostsim {
namespace {

std::string lower(std::string s) {
  // tolower() is undefined for negative values, which a plain char above 127 can be, hence the
  // cast.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trimmed(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    // A closing newline adds no empty line: "a\nb\n" gives "a" and "b". A carriage return stays on
    // its line.
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

}  // namespace

std::vector<Setting> settingsOf(const char* lines) {
  std::vector<Setting> out;
  if (!lines) return out;
  for (const std::string& line : linesOf(lines)) {
    // Splits at the first '=', so "A = b=c" gives "A" and "b=c".
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    out.push_back({trimmed(line.substr(0, eq)), trimmed(line.substr(eq + 1))});
  }
  return out;
}

std::string withSettings(const std::string& ini, const std::vector<Setting>& settings) {
  std::vector<std::string> lines = linesOf(ini);
  // The file's own line ending is kept for new lines; the "\n" itself is added when the lines are
  // joined.
  const std::string eol = ini.find("\r\n") != std::string::npos ? "\r" : "";
  for (const Setting& setting : settings) {
    const std::string line = setting.first + "=" + setting.second + eol;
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
      if (inSection && eq != std::string::npos && lower(trimmed(t.substr(0, eq))) == lower(setting.first)) {
        lines[i] = line;
        done = true;
      }
    }
    if (done) continue;
    if (header >= 0) {
      // Goes directly under the first matching header, so the key cannot land in a later section.
      lines.insert(lines.begin() + header + 1, line);
    } else {
      if (!lines.empty() && !trimmed(lines.back()).empty()) lines.push_back(eol);
      lines.push_back("[Limpwright]" + eol);
      lines.push_back(line);
    }
  }
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

SettingsForRun::SettingsForRun(const std::string& dir, const std::vector<Setting>& settings)
    : path_(dir + "/Limpwright.ini") {
  had_ = fileExists(path_);
  // The old text must be read before the write below replaces it.
  if (had_) before_ = readFile(path_);
  writeFile(path_, withSettings(before_, settings));
}

SettingsForRun::~SettingsForRun() {
  if (had_) {
    writeFile(path_, before_);
  } else {
    std::remove(path_.c_str());
  }
}

}  // namespace hostsim
