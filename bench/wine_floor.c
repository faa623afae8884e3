/* The least a Windows program does to read a tree: every folder listed
   with FindFirstFileExW (basic information, large fetch), every file
   opened with CreateFileW, read to its end into one buffer and closed,
   and nothing else (hidden entries are left out, as the command's walk
   leaves them). bench/wine.sh times it under Wine beside tarnel.exe,
   as the floor of what reading the tree costs there.

     wine_floor FOLDER   prints "FILES files BYTES bytes" */
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

static char buffer[256 * 1024];
static unsigned long long files, bytes;

static void ReadWhole(const wchar_t *path) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, NULL);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD got;
  while (ReadFile(file, buffer, sizeof buffer, &got, NULL) && got > 0) bytes += got;
  CloseHandle(file);
  ++files;
}

/* `path` has room for MAX_PATH * 4 characters and ends in a backslash. */
static void Walk(wchar_t *path, size_t length) {
  wcscpy(path + length, L"*");
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(path, FindExInfoBasic, &found, FindExSearchNameMatch, NULL,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const wchar_t *name = found.cFileName;
    if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0) continue;
    /* Left out of the command's walk too. */
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) continue;
    size_t name_length = wcslen(name);
    if (length + name_length + 2 >= MAX_PATH * 4) continue;
    wcscpy(path + length, name);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
      wcscpy(path + length + name_length, L"\\");
      Walk(path, length + name_length + 1);
    } else {
      ReadWhole(path);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

int wmain(int argc, wchar_t **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: wine_floor FOLDER\n");
    return 2;
  }
  static wchar_t path[MAX_PATH * 4];
  size_t length = wcslen(argv[1]);
  if (length + 2 >= MAX_PATH * 4) return 2;
  wcscpy(path, argv[1]);
  if (length == 0 || (path[length - 1] != L'\\' && path[length - 1] != L'/')) path[length++] = L'\\';
  Walk(path, length);
  printf("%llu files %llu bytes\n", files, bytes);
  return 0;
}
