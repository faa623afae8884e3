/*
 * strip_comments: prints each line of a VB source file without its comment.
 *
 * A complete host written from <tarnel/tarnel.h> alone. It keeps each
 * string as a malloc'd block with a zero byte behind its bytes, answers the
 * six services from them, and frees every temporary string the library
 * hands back. Line ends (LF or CRLF) are kept as they came.
 *
 *   strip_comments FILE     (or standard input when FILE is missing or -)
 */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tarnel/tarnel.h>

/* The host decides what a HostString points at. */
struct TarnelHostStringVar {
  uint16_t length;
  uint8_t *bytes; /* length bytes, then a zero byte */
};

static struct TarnelHostStringVar *make_string(const uint8_t *bytes, uint16_t length) {
  struct TarnelHostStringVar *s = malloc(sizeof *s);
  if (s == NULL) abort();
  s->bytes = malloc((size_t)length + 1);
  if (s->bytes == NULL) abort();
  if (bytes != NULL && length > 0) memcpy(s->bytes, bytes, length);
  s->bytes[length] = 0;
  s->length = length;
  return s;
}

static void free_string(struct TarnelHostStringVar *s) {
  if (s == NULL) return;
  free(s->bytes);
  free(s);
}

static uint8_t empty_byte;

static uint16_t str_len(void *context, HostString s) {
  (void)context;
  return s ? s->length : 0;
}

static uint8_t *str_bytes(void *context, HostString s, uint16_t *length) {
  (void)context;
  *length = s ? s->length : 0;
  return s ? s->bytes : &empty_byte;
}

static HostString str_make_temp(void *context, const uint8_t *bytes, uint16_t length) {
  (void)context;
  return make_string(bytes, length);
}

/* This host has no arrays; it never calls a routine that needs one. */
static HostString array_element(void *context, HostArray array, int16_t count, const int16_t *indexes) {
  (void)context;
  (void)array;
  (void)count;
  (void)indexes;
  return NULL;
}

static int16_t str_assign(void *context, HostString *variable, const uint8_t *bytes, uint16_t length) {
  (void)context;
  if (variable == NULL || *variable == NULL) return -1;
  struct TarnelHostStringVar *copy = make_string(bytes, length);
  free((*variable)->bytes);
  (*variable)->bytes = copy->bytes;
  (*variable)->length = copy->length;
  free(copy);
  return 0;
}

int main(int argc, char **argv) {
  FILE *in = stdin;
  if (argc > 1 && strcmp(argv[1], "-") != 0) {
    in = fopen(argv[1], "rb");
    if (in == NULL) {
      perror(argv[1]);
      return 2;
    }
  }

  const TarnelHostServices services = {NULL, str_len, str_bytes, str_bytes, str_make_temp, array_element, str_assign};
  if (!tarnel_set_thread_host(&services)) {
    fprintf(stderr, "%s: the host services were refused\n", tarnel_module_name());
    return 2;
  }

  char *line = NULL;
  size_t capacity = 0;
  ssize_t read;
  int status = 0;
  long number = 0;
  while ((read = getline(&line, &capacity, in)) != -1) {
    ++number;
    size_t text = (size_t)read;
    if (text > 0 && line[text - 1] == '\n') --text;
    if (text > 0 && line[text - 1] == '\r') --text;
    const char *ending = line + text;
    if (text > 65535) {
      /* Longer than a host string can be: pass it through untouched. */
      fprintf(stderr, "%s:%ld: line longer than 65,535 bytes passed through\n", argc > 1 ? argv[1] : "-", number);
      fwrite(line, 1, (size_t)read, stdout);
      status = 1;
      continue;
    }
    struct TarnelHostStringVar *source = make_string((const uint8_t *)line, (uint16_t)text);
    HostString code = NOCOMMENT(source);
    if (code != NULL) fwrite(code->bytes, 1, code->length, stdout);
    fwrite(ending, 1, (size_t)(line + read - ending), stdout);
    free_string(code);
    free_string(source);
  }
  free(line);
  if (in != stdin) fclose(in);
  tarnel_set_thread_host(NULL);
  return status;
}
