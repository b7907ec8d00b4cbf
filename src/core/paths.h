#pragma once
// The plugin's folder and the file paths formed in it. Every path is held in 260 characters, and
// a path that would not fit is refused rather than cut: a cut-off path names some other file.

#include <cstddef>

#include "platform/win32.h"

constexpr int kMaxPath = 260;

// The separator that ends the plugin's folder: the module path is cut after its last one.
#if defined(_WIN32)
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// The plugin's folder, ending in the separator; empty while the folder is unknown (the module path
// could not be had or did not fit), in which case no file of the plugin is read or written.
extern char g_pluginDir[kMaxPath];

// The module's file name cut after its last separator (kept whole when it has none) into `dir`.
// False, with `dir` empty, when the name cannot be had or fills the buffer.
bool moduleFolder(HMODULE module, char (&dir)[kMaxPath]);

// `dir` followed by `name` into `out`. False, with `out` empty, when `dir` is empty or the result
// would not fit.
bool joinPath(char (&out)[kMaxPath], const char* dir, const char* name);
