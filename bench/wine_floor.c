/* The least a Windows program does to read a tree: every folder listed
   with FindFirstFileExW (basic information, large fetch), every file
   opened with CreateFileW, read to its end and closed, and nothing else
   (hidden entries are left out, as the command's walk leaves them).
   bench/wine.sh times it under Wine beside tarnel.exe, as the floor of
   what reading the tree costs there.

     wine_floor FOLDER [THREADS]   prints "FILES files BYTES bytes"

   With THREADS (default 1) the files are read on that many threads, each
   taking the next file of the walk, as the command's workers do; the
   folders are listed first, on one. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#define READ_BYTES (256 * 1024)

static wchar_t **paths;
static size_t path_count, path_room;
static volatile LONG next_path = -1;
static volatile LONG64 files, bytes;

static void Note(const wchar_t *path) {
  if (path_count == path_room) {
    path_room = path_room ? 2 * path_room : 4096;
    paths = realloc(paths, path_room * sizeof *paths);
    if (paths == NULL) exit(3);
  }
  paths[path_count] = _wcsdup(path);
  if (paths[path_count] == NULL) exit(3);
  ++path_count;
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
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) continue;
    size_t name_length = wcslen(name);
    if (length + name_length + 2 >= MAX_PATH * 4) continue;
    wcscpy(path + length, name);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
      wcscpy(path + length + name_length, L"\\");
      Walk(path, length + name_length + 1);
    } else {
      Note(path);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

static DWORD WINAPI ReadFiles(void *unused) {
  (void)unused;
  char *buffer = malloc(READ_BYTES);
  if (buffer == NULL) return 1;
  for (LONG at; (size_t)(at = InterlockedIncrement(&next_path)) < path_count;) {
    HANDLE file = CreateFileW(paths[at], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (file == INVALID_HANDLE_VALUE) continue;
    DWORD got;
    while (ReadFile(file, buffer, READ_BYTES, &got, NULL) && got > 0) InterlockedAdd64(&bytes, got);
    CloseHandle(file);
    InterlockedIncrement64(&files);
  }
  free(buffer);
  return 0;
}

int wmain(int argc, wchar_t **argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: wine_floor FOLDER [THREADS]\n");
    return 2;
  }
  int threads = argc == 3 ? _wtoi(argv[2]) : 1;
  if (threads < 1 || threads > 64) return 2;
  static wchar_t path[MAX_PATH * 4];
  size_t length = wcslen(argv[1]);
  if (length + 2 >= MAX_PATH * 4) return 2;
  wcscpy(path, argv[1]);
  if (length == 0 || (path[length - 1] != L'\\' && path[length - 1] != L'/')) path[length++] = L'\\';
  Walk(path, length);
  HANDLE started[64];
  for (int i = 1; i < threads; ++i) {
    started[i] = CreateThread(NULL, 0, ReadFiles, NULL, 0, NULL);
    if (started[i] == NULL) return 3;
  }
  ReadFiles(NULL);
  for (int i = 1; i < threads; ++i) {
    WaitForSingleObject(started[i], INFINITE);
    CloseHandle(started[i]);
  }
  printf("%lld files %lld bytes\n", (long long)files, (long long)bytes);
  return 0;
}
