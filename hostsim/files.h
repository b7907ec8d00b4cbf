#pragma once
// Files of a run: the folder the plugin is loaded from, where its log and ini land.
#include <string>
#include <vector>

namespace hostsim {

// A new empty folder under $TMPDIR (or /tmp); empty text on failure.
std::string makeTempFolder(const std::string& prefix);
bool makeFolders(const std::string& path);
bool copyFile(const std::string& from, const std::string& to, std::string* error = nullptr);
bool fileExists(const std::string& path);
std::string readFile(const std::string& path);
// Lines without their line ends (LF or CR LF).
std::vector<std::string> readLines(const std::string& path);
bool writeFile(const std::string& path, const std::string& text);

}  // namespace hostsim
