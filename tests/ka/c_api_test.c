/* The emitter used from plain C: the header compiles as C11 and the calls
 * link without C++. */
#include <stdio.h>
#include <string.h>

#include <ka/ka.h>

struct c_sink {
  char text[512];
  size_t len;
};

static int c_write(void* opaque, const char* s) {
  struct c_sink* sink = (struct c_sink*)opaque;
  size_t n = strlen(s);
  if (sink->len + n >= sizeof sink->text) return -1;
  memcpy(sink->text + sink->len, s, n + 1);
  sink->len += n;
  return (int)n;
}

int ka_c_api_roundtrip(char* out, size_t size);

int ka_c_api_roundtrip(char* out, size_t size) {
  struct c_sink sink = {{0}, 0};
  ka_handle_t* h = ka_create(KA_STYLE_JSON, KA_FLAG_NO_ENV);
  if (!h) return -1;
  ka_set_writer(h, &sink, c_write, NULL, NULL);
  ka_open_container_h(h, "top");
  ka_emit_h(h, "{:n/%d}{:s/%s}", 42, "c");
  ka_close_container_h(h, "top");
  ka_finish_h(h);
  ka_destroy(h);
  snprintf(out, size, "%s", sink.text);
  return 0;
}
