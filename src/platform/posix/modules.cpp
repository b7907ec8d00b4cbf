// Modules on the dynamic loader: a module handle is the address of the module's lowest loaded
// segment, as a Windows module handle is the address its image is loaded at.

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "platform/win32.h"

namespace {

struct LoadedModule {
  uintptr_t base = 0;
  uintptr_t end = 0;
  const char* name = nullptr;  // as the loader holds it; empty for the main program
  bool isMain = false;
};

struct Search {
  bool (*matches)(const LoadedModule& module, const void* key);
  const void* key;
  int index;
  LoadedModule found;
  bool ok;
};

int visitModule(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<Search*>(data);
  LoadedModule module;
  module.isMain = search->index++ == 0;
  module.name = info->dlpi_name ? info->dlpi_name : "";
  bool any = false;
  uintptr_t low = 0, high = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    const uintptr_t stop = start + segment.p_memsz;
    if (!any || start < low) low = start;
    if (!any || stop > high) high = stop;
    any = true;
  }
  if (!any) return 0;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  module.base = low & ~(page - 1);
  module.end = (high + page - 1) & ~(page - 1);
  if (!search->matches(module, search->key)) return 0;
  search->found = module;
  search->ok = true;
  return 1;
}

bool findModule(bool (*matches)(const LoadedModule&, const void*), const void* key, LoadedModule* out) {
  Search search{matches, key, 0, {}, false};
  dl_iterate_phdr(visitModule, &search);
  if (search.ok) *out = search.found;
  return search.ok;
}

bool byBase(const LoadedModule& module, const void* key) {
  return key ? module.base == reinterpret_cast<uintptr_t>(key) : module.isMain;
}

const char* baseName(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

bool byFileName(const LoadedModule& module, const void* key) {
  const char* wanted = static_cast<const char*>(key);
  if (module.isMain) {
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return false;
    exe[n] = 0;
    return strchr(wanted, '/') ? strcasecmp(exe, wanted) == 0 : strcasecmp(baseName(exe), wanted) == 0;
  }
  if (!module.name[0]) return false;
  return strchr(wanted, '/') ? strcasecmp(module.name, wanted) == 0
                             : strcasecmp(baseName(module.name), wanted) == 0;
}

// The module's full file name into `path` (PATH_MAX); false when it has none.
bool fullName(const LoadedModule& module, char* path) {
  if (module.isMain) {
    const ssize_t n = readlink("/proc/self/exe", path, PATH_MAX - 1);
    if (n <= 0) return false;
    path[n] = 0;
    return true;
  }
  if (!module.name[0]) return false;
  if (!realpath(module.name, path)) {
    if (strlen(module.name) >= PATH_MAX) return false;
    strcpy(path, module.name);
  }
  return true;
}

}  // namespace

extern "C" {

DWORD WINAPI GetModuleFileNameA(HMODULE handle, LPSTR name, DWORD size) {
  if (!name || size == 0) return 0;
  LoadedModule module;
  char path[PATH_MAX];
  if (!findModule(byBase, handle, &module) || !fullName(module, path)) {
    name[0] = 0;
    return 0;
  }
  // As on Windows: a name that does not fit is cut to size - 1 characters and the result is size.
  const size_t length = strlen(path);
  if (length >= size) {
    memcpy(name, path, size - 1);
    name[size - 1] = 0;
    return size;
  }
  memcpy(name, path, length + 1);
  return static_cast<DWORD>(length);
}

BOOL WINAPI DisableThreadLibraryCalls(HMODULE) { return TRUE; }

HMODULE WINAPI GetModuleHandleA(LPCSTR name) {
  LoadedModule module;
  const bool found = name ? findModule(byFileName, name, &module) : findModule(byBase, nullptr, &module);
  return found ? reinterpret_cast<HMODULE>(module.base) : nullptr;
}

FARPROC WINAPI GetProcAddress(HMODULE handle, LPCSTR name) {
  // Exports by ordinal do not exist here.
  if (!name || reinterpret_cast<uintptr_t>(name) < 0x10000) return nullptr;
  LoadedModule module;
  if (!findModule(byBase, handle, &module)) return nullptr;
  void* library = dlopen(module.isMain ? nullptr : module.name, RTLD_LAZY | RTLD_NOLOAD);
  if (!library) return nullptr;
  void* symbol = dlsym(library, name);
  dlclose(library);
  // Only the module's own exports count, not those of the libraries it depends on.
  const auto address = reinterpret_cast<uintptr_t>(symbol);
  if (!symbol || address < module.base || address >= module.end) return nullptr;
  return reinterpret_cast<FARPROC>(symbol);
}

HANDLE WINAPI GetCurrentProcess(void) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

DWORD WINAPI GetCurrentProcessId(void) { return static_cast<DWORD>(getpid()); }

}  // extern "C"

bool moduleImageRange(HMODULE handle, uintptr_t* base, uint32_t* size) {
  *base = 0;
  *size = 0;
  LoadedModule module;
  if (!handle || !findModule(byBase, handle, &module)) return false;
  *base = module.base;
  *size = static_cast<uint32_t>(module.end - module.base);
  return true;
}
