/*
 * A host written in C from <tarnel/tarnel.h> alone, with no help from the
 * replacement host: it keeps its strings in a fixed pool and checks the
 * comment routines through the linked library.
 */
#include <stdio.h>
#include <string.h>

#include <tarnel/tarnel.h>

struct TarnelHostStringVar {
  uint16_t length;
  uint8_t bytes[128];
};

static struct TarnelHostStringVar pool[64];
static int used;
static int temporaries_made;
static int passed, failed;

static HostString new_string(const char *text) {
  struct TarnelHostStringVar *s = &pool[used++ % 64];
  s->length = (uint16_t)strlen(text);
  memcpy(s->bytes, text, s->length);
  s->bytes[s->length] = 0;
  return s;
}

static uint16_t str_len(void *context, HostString s) {
  (void)context;
  return s ? s->length : 0;
}

static uint8_t *str_bytes(void *context, HostString s, uint16_t *length) {
  static uint8_t empty;
  (void)context;
  *length = s ? s->length : 0;
  return s ? s->bytes : &empty;
}

static HostString make_temp(void *context, const uint8_t *bytes, uint16_t length) {
  struct TarnelHostStringVar *s = &pool[used++ % 64];
  (void)context;
  ++temporaries_made;
  s->length = length;
  if (bytes) memcpy(s->bytes, bytes, length);
  s->bytes[length] = 0;
  return s;
}

static HostString array_element(void *context, HostArray a, int16_t count, const int16_t *indexes) {
  (void)context, (void)a, (void)count, (void)indexes;
  return NULL;
}

static int16_t assign(void *context, HostString *variable, const uint8_t *bytes, uint16_t length) {
  (void)context, (void)variable, (void)bytes, (void)length;
  return -1;
}

static void check(int ok, const char *what) {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    printf("FAILED: %s\n", what);
  }
}

static int result_is(HostString result, const char *expected) {
  if (expected == NULL) return result == NULL;
  return result != NULL && result->length == strlen(expected) && memcmp(result->bytes, expected, result->length) == 0;
}

int main(void) {
  int16_t cursor;

  /* Before a host is installed the routines answer NULL or 0. */
  check(tarnel_thread_host() == NULL, "a new thread has no host");
  check(NOCOMMENT(NULL) == NULL, "NOCOMMENT with no host gives NULL");
  cursor = 2;
  check(INQUOTES(&cursor, NULL) == 0, "INQUOTES with no host gives 0");

  {
    TarnelHostServices incomplete = {NULL, str_len, str_bytes, str_bytes, make_temp, array_element, NULL};
    check(tarnel_set_thread_host(&incomplete) == 0, "an incomplete table is refused");
  }
  {
    const TarnelHostServices services = {NULL, str_len, str_bytes, str_bytes, make_temp, array_element, assign};
    check(tarnel_set_thread_host(&services) == 1, "the table is installed");
  }

  check(result_is(NOCOMMENT(new_string("x = 1   ' set x")), "x = 1"), "NOCOMMENT drops an apostrophe comment");
  check(result_is(NOCOMMENT(new_string("a = 1: rem note")), "a = 1:"), "NOCOMMENT drops a rem comment");
  check(result_is(NOCOMMENT(new_string("s = \"it's\"")), "s = \"it's\""), "an apostrophe in a literal stays");
  check(result_is(NOCOMMENT(new_string("' all comment")), NULL), "a comment line gives NULL");
  check(result_is(NOCOMMENT(new_string("")), NULL), "an empty line gives NULL");
  {
    int before = temporaries_made;
    HostString r = NOCOMMENT(new_string("REM note"));
    check(r != NULL && r->length == 0 && temporaries_made == before + 1, "REM note gives an empty temporary");
  }

  {
    HostString line = new_string("a = \"b\"");
    const struct {
      int16_t cursor, expected;
    } cases[] = {{0, 0}, {1, 0}, {5, 0}, {6, -1}, {7, -1}, {8, 0}, {-1, 0}};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
      char what[64];
      cursor = cases[i].cursor;
      snprintf(what, sizeof what, "INQUOTES at %d", cases[i].cursor);
      check(INQUOTES(&cursor, line) == cases[i].expected && cursor == cases[i].cursor, what);
    }
  }

  check(strcmp(tarnel_module_name(), "TARNEL") == 0, "the module name");
  tarnel_set_thread_host(NULL);
  check(NOCOMMENT(new_string("x ' y")) == NULL, "an uninstalled host gives NULL again");

  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
