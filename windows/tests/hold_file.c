/* Holds a file open as another program may, without sharing it, until its
   standard input ends: hold_file PATH. Says "held" once the file is open. */
#include <stdio.h>
#include <windows.h>

int wmain(int argc, wchar_t **argv) {
  if (argc != 2) return 2;
  HANDLE file = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    printf("cannot open: %lu\n", GetLastError());
    return 1;
  }
  printf("held\n");
  fflush(stdout);
  char buffer[64];
  while (fgets(buffer, sizeof buffer, stdin) != NULL) {
  }
  CloseHandle(file);
  return 0;
}
