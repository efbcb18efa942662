// Handle life cycle, sinks, flags, write-out and the warning core.
#include <errno.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ka/call.h"
#include "ka/fields.h"
#include "ka/handle.h"
#include "ka/handle_calls.h"
#include "ka/hierarchy.h"
#include "ka/memo.h"
#include "ka/scopes.h"
#include "ka/state.h"
#include "ka/writer.h"
#include "ka/writer_display.h"

extern "C" {
// Allocator hooks for the whole process, replaced together by ka_set_allocator. Handles are
// obtained through ka_realloc and given back through ka_free.
ka_realloc_fn ka_realloc = realloc;
ka_free_fn ka_free = free;
const char ka_version[] = "1";
const char ka_version_extra[] = "1";
}

namespace ka {
namespace {

// Indexed by style value: style_name reads it that way and ka_set_style_name casts an index back
// to ka_style_t, so the order must match the style constants.
constexpr const char* kStyleNames[] = {"text", "xml", "json", "html", "sdparams", "encoder"};

// The text goes through "%s" so that a '%' in the output is printed and not taken as a conversion.
int file_write(void* opaque, const char* text) {
  return fprintf(static_cast<FILE*>(opaque), "%s", text);
}
void file_close(void* opaque) { fclose(static_cast<FILE*>(opaque)); }
int file_flush(void* opaque) { return fflush(static_cast<FILE*>(opaque)); }

void set_file_sink(Handle* h, FILE* fp) {
  h->opaque = fp;
  h->write = file_write;
  h->close = file_close;
  h->flush = file_flush;
}

// Expects a zeroed handle whose flags are already set: a null writer is what makes it choose one,
// and KA_FLAG_COLOR_ALLOWED and KA_FLAG_NO_ENV are read here.
void initialise(Handle* h) {
  if (!h->writer) set_style(h, h->style);
  h->opaque = stdout;
  h->write = file_write;
  h->flush = file_flush;
  // With no close function, ka_destroy leaves stdout open even under KA_FLAG_CLOSE_FP.
  h->close = nullptr;
  if (isatty(1)) h->flags |= KA_FLAG_FLUSH_LINE;
  if ((h->flags & KA_FLAG_COLOR_ALLOWED) && isatty(1)) h->flags |= KA_FLAG_COLOR;
  // Double-checked: the acquire load pairs with the release store below, so later handles skip the
  // lock. The second test, under the lock, keeps two threads that both saw false from each calling
  // setlocale.
  if (!g_state.locale_done.load(std::memory_order_acquire)) {
    Lock hold(g_state.locale_lock);
    if (!g_state.locale_done.load(std::memory_order_relaxed)) {
      const char* loc = getenv("LC_CTYPE");
      if (!loc) loc = getenv("LANG");
      if (!loc) loc = getenv("LC_ALL");
      if (!loc) loc = "C";
      setlocale(LC_CTYPE, loc);
      g_state.locale_done.store(true, std::memory_order_release);
    }
  }
  h->data.init(kBufferStep);
  h->fmt.init(kBufferStep);
  // The bit is held while the options are applied, so an initialise of the same handle reached
  // from there does not read the environment again.
  if (!(h->iflags & kIflagInitInProgress)) {
    h->iflags |= kIflagInitInProgress;
    h->indent_step = 2;
    stack_room(h, kStackRoom);
    if (!(h->flags & KA_FLAG_NO_ENV)) {
      const char* env = getenv("LIBKA_OPTIONS");
      if (env) ka_set_options(h, env);
    }
    h->iflags &= ~kIflagInitInProgress;
  }
}

// Appends text escaped for XML element content (double quotes kept).
void append_xml_text(Buffer& b, const char* s) {
  for (; *s; ++s) {
    switch (*s) {
      case '<':
        b.append("&lt;", 4);
        break;
      case '>':
        b.append("&gt;", 4);
        break;
      case '&':
        b.append("&amp;", 5);
        break;
      case '\t':
      case '\n':
      case '\r':
        b.append_char(*s);
        break;
      // The unsigned cast matters where char is signed: a UTF-8 byte such as 0xc3 would otherwise
      // compare below 0x20 and be replaced. As it is, 0xc3 passes unchanged, while 0x1b becomes
      // the three bytes of U+FFFD.
      default:
        // No C0 control but these three may appear in XML.
        if (static_cast<unsigned char>(*s) < 0x20)
          b.append("\xef\xbf\xbd", 3);
        else
          b.append_char(*s);
    }
  }
}

}  // namespace

Handle* default_handle() {
  if (!g_state.default_ready) {
    // Set before initialise runs, so that a call which resolves to the default handle during the
    // set-up gets this one and does not start over.
    g_state.default_ready = true;
    initialise(&g_state.default_handle);
  }
  return &g_state.default_handle;
}

const char* program_name() { return g_state.program.load(std::memory_order_relaxed); }

// Copies n bytes, which need not be NUL-terminated, and adds the NUL. Returns nullptr when the
// allocation fails; the caller owns the copy and frees it with release_string.
char* copy_string(const char* s, size_t n) {
  char* p = static_cast<char*>(allocate(nullptr, n + 1));
  if (!p) return nullptr;
  memcpy(p, s, n);
  p[n] = '\0';
  return p;
}

char* copy_string(const char* s) { return s ? copy_string(s, strlen(s)) : nullptr; }

// Takes the pointer by reference and nulls it, so releasing the same field twice does nothing the
// second time.
void release_string(char*& s) {
  if (s) ka_free(s);
  s = nullptr;
}

const char* style_name(ka_style_t style) {
  return style < sizeof(kStyleNames) / sizeof(kStyleNames[0]) ? kStyleNames[style] : "unknown";
}

// With check set, the message appears only under KA_FLAG_WARN. A positive errnum adds its strerror
// text at the end; zero or a negative value adds nothing.
void warn_core(Handle* h, int errnum, bool check, const char* fmt, va_list ap) {
  h = resolve(h);
  if (check && !(h->flags & KA_FLAG_WARN)) return;
  if (!fmt) return;
  // The program name is written as text before the message, never spliced
  // into the format: it comes from argv[0] and may hold a '%'.
  const char* etext = errnum > 0 ? strerror(errnum) : nullptr;
  const char* program = program_name();
  if (h->flags & KA_FLAG_WARN_XML) {
    // The text is formatted on the stack first: a warning must not depend on
    // the allocator, which may be the very thing that failed.
    char small[512];
    int need = vformat_at(small, sizeof small, fmt, ap);
    Buffer big{};
    const char* text = small;
    // A message of 511 bytes fits in small with its NUL; from 512 on it is formatted again into
    // big. If that fails, text still points at the shortened message in small.
    if (need >= static_cast<int>(sizeof small) && vformat_into(big, fmt, ap) >= 0)
      text = big.c_str();
    // While fields are being rendered the pending data is half built (the
    // renderers pad and escape it in place), so the text waits until the
    // fields are done.
    bool rendering = h->iflags & kIflagRendering;
    Buffer& b = rendering ? h->deferred : h->data;
    size_t mark = b.len();
    // Comparing the failure count before and after replaces a check on each append; if it moved,
    // the buffer goes back to mark and the whole element is dropped.
    unsigned fails = alloc_failures();
    b.append("<error><message>");
    if (program) {
      append_xml_text(b, program);
      b.append(": ");
    }
    append_xml_text(b, text);
    b.append("</message></error>");
    if (etext) {
      b.append(": ");
      b.append(etext);
    }
    b.append_char('\n');
    if (alloc_failures() != fails) b.truncate(mark);  // a cut element would spoil the document
    // Released only now, because text may point into it until the element has been appended.
    big.release();
    // Sends everything pending in the handle, with the warning last. During rendering nothing is
    // written here and the element stays in deferred.
    if (!rendering) write_out(h);
    return;
  }
  // Outside XML mode the warning goes straight to stderr, past the handle's own sink and buffers.
  if (program) fprintf(stderr, "%s: ", program);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  vfprintf(stderr, fmt, ap);
#pragma GCC diagnostic pop
  if (etext) fprintf(stderr, ": %s", etext);
  fputc('\n', stderr);
}

// Reports through warn_core without an errno text, and is silent unless KA_FLAG_WARN is set.
void failure(Handle* h, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  warn_core(h, -1, true, fmt, ap);
  va_end(ap);
}

// Like failure, but shown whatever KA_FLAG_WARN says.
void warn_always(Handle* h, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  warn_core(h, -1, false, fmt, ap);
  va_end(ap);
}

// Hands the pending text to the sink and empties the buffer whatever the sink returns, so a failed
// write is not retried. With nothing pending the sink is not called and the result is 0; with no
// write function the text is discarded.
int write_out(Handle* h) {
  forget_codeset(h);
  int rc = 0;
  if (h->data.empty()) return 0;
  const char* text = h->data.c_str();
  reset_anchor(h);
  if (h->write) rc = h->write(h->opaque, text);
  h->data.clear();
  h->iflags &= ~kIflagUnitsPending;
  return rc;
}

int flush_handle(Handle* h) {
  forget_codeset(h);
  // The writer flushes first, so that text it adds to the buffer still leaves with this write_out.
  if (h->writer->flush) h->writer->flush(h);
  int rc = write_out(h);
  // The sink is flushed even after a failed write; its own failure replaces rc with -1.
  if (h->flush && h->flush(h->opaque) < 0) return -1;
  return rc;
}

int indentation(const Handle* h) { return indentation_at(h, h->indent_level); }

// Columns of indentation, 0 unless KA_FLAG_PRETTY is set. With a step of 2, level 3 gives 6, or 8
// once kIflagTopEmitted is set; a negative result is raised to 0.
int indentation_at(const Handle* h, int level) {
  if (!(h->flags & KA_FLAG_PRETTY)) return 0;
  int n = h->indent_step * level;
  if (h->iflags & kIflagTopEmitted) n += h->indent_step;
  return n < 0 ? 0 : n;
}

bool append_indent(Handle* h, Buffer& b) {
  int n = indentation(h);
  return n == 0 || b.append_repeat(' ', static_cast<size_t>(n));
}

// Tracks whether the encoder still has to be ended: finish and destroy clear the live bit, a flush
// leaves it alone and other operations set it. ka_destroy sends KA_OP_DESTROY only while the bit
// is set.
int call_encoder(Handle* h, unsigned op, const char* name, const char* value) {
  forget_codeset(h);
  if (!h->encoder) return -1;
  if (op == KA_OP_FINISH || op == KA_OP_DESTROY)
    h->iflags &= ~kIflagEncoderLive;
  else if (op != KA_OP_FLUSH)
    h->iflags |= kIflagEncoderLive;
  return h->encoder(h, op, name, value, h->private_data);
}

}  // namespace ka

using namespace ka;

extern "C" {

KA_EXPORT ka_handle_t* ka_create(ka_style_t style, ka_flags_t flags) {
  Handle* h = static_cast<Handle*>(ka_realloc(nullptr, sizeof(Handle)));
  if (!h) return nullptr;
  // realloc does not clear memory, and initialise and the style code rely on null pointers and
  // zero flags.
  memset(static_cast<void*>(h), 0, sizeof *h);
  set_style(h, style);
  h->flags |= flags;
  initialise(h);
  // Applied again because initialise may have run the options from LIBKA_OPTIONS; the caller's
  // style has the last word.
  set_style(h, style);
  return h;
}

KA_EXPORT ka_handle_t* ka_create_to_file(FILE* fp, ka_style_t style, ka_flags_t flags) {
  Handle* h = ka_create(style, flags);
  if (h) set_file_sink(h, fp);
  return h;
}

// Replaces the whole sink and passes opaque to each function. Nothing is flushed first, so text
// already pending goes to the new sink.
KA_EXPORT void ka_set_writer(ka_handle_t* handle, void* opaque, ka_write_fn write_fn,
                             ka_close_fn close_fn, ka_flush_fn flush_fn) {
  Handle* h = resolve(handle);
  h->opaque = opaque;
  h->write = write_fn;
  h->close = close_fn;
  h->flush = flush_fn;
}

// A null fp is refused with -1 and the previous sink stays in place.
KA_EXPORT int ka_set_file_h(ka_handle_t* handle, FILE* fp) {
  Handle* h = resolve(handle);
  if (!fp) {
    failure(h, "ka_set_file: NULL fp");
    return -1;
  }
  set_file_sink(h, fp);
  return 0;
}

KA_EXPORT int ka_set_file(FILE* fp) { return ka_set_file_h(nullptr, fp); }

KA_EXPORT void ka_set_style(ka_handle_t* handle, ka_style_t style) {
  set_style(resolve(handle), style);
}

KA_EXPORT ka_style_t ka_get_style(ka_handle_t* handle) { return resolve(handle)->style; }

// Needs an exact match with a table name; otherwise returns -1 and leaves the style unchanged.
KA_EXPORT int ka_set_style_name(ka_handle_t* handle, const char* name) {
  Handle* h = resolve(handle);
  if (!name) return -1;
  for (size_t i = 0; i < sizeof(kStyleNames) / sizeof(kStyleNames[0]); ++i) {
    if (strcmp(name, kStyleNames[i]) == 0) {
      set_style(h, static_cast<ka_style_t>(i));
      return 0;
    }
  }
  return -1;
}

KA_EXPORT void ka_set_flags(ka_handle_t* handle, ka_flags_t flags) {
  resolve(handle)->flags |= flags;
}

KA_EXPORT void ka_clear_flags(ka_handle_t* handle, ka_flags_t flags) {
  resolve(handle)->flags &= ~flags;
}

KA_EXPORT ka_flags_t ka_get_flags(ka_handle_t* handle) { return resolve(handle)->flags; }

KA_EXPORT void ka_set_formatter(ka_handle_t* handle, ka_formatter_fn formatter,
                                ka_checkpoint_fn checkpointer) {
  Handle* h = resolve(handle);
  h->formatter = formatter;
  h->checkpointer = checkpointer;
}

KA_EXPORT void ka_set_info(ka_handle_t* handle, const ka_info_entry_t* table, int count) {
  Handle* h = resolve(handle);
  // A negative count means the table ends with an entry whose name is null: three entries before
  // it give 3. The handle keeps the pointer, so the table must outlive its use.
  if (table && count < 0) {
    count = 0;
    while (table[count].name) ++count;
  }
  h->info = table;
  h->info_count = table ? count : 0;
}

// A null path just removes the old one; so does a failed copy.
KA_EXPORT void ka_set_leading_xpath(ka_handle_t* handle, const char* path) {
  Handle* h = resolve(handle);
  CallScope call(h, CallKind::kControl);
  release_string(h->leading_xpath);
  if (path) h->leading_xpath = copy_string(path);
}

KA_EXPORT void ka_set_version_h(ka_handle_t* handle, const char* version) {
  Handle* h = resolve(handle);
  if (!version || strchr(version, '"') || !h->writer->version) return;
  CallScope call(h, CallKind::kControl);
  h->writer->version(h, version);
}

KA_EXPORT void ka_set_version(const char* version) { ka_set_version_h(nullptr, version); }

KA_EXPORT void ka_set_private(ka_handle_t* handle, void* private_data) {
  resolve(handle)->private_data = private_data;
}

KA_EXPORT void* ka_get_private(ka_handle_t* handle) { return resolve(handle)->private_data; }

KA_EXPORT void ka_set_encoder(ka_handle_t* handle, ka_encoder_fn encoder) {
  Handle* h = resolve(handle);
  h->encoder = encoder;
  set_style(h, KA_STYLE_ENCODER);
}

KA_EXPORT ka_encoder_fn ka_get_encoder(ka_handle_t* handle) { return resolve(handle)->encoder; }

// Adds to the current depth and does not replace it: at depth 2, an argument of 3 resets levels 3
// to 5 and leaves the depth at 5. A negative argument, or no room on the stack, changes nothing.
KA_EXPORT void ka_set_depth(ka_handle_t* handle, int depth) {
  Handle* h = resolve(handle);
  CallScope call(h, CallKind::kControl);
  if (depth < 0 || !stack_room(h, h->depth + depth)) {
    return;
  }
  // Frames keep their name's storage after a pop; these levels have none.
  for (int i = h->depth + 1; i <= h->depth + depth; ++i) {
    release_string(h->stack[i].name);
    release_string(h->stack[i].keys);
    h->stack[i].flags = 0;
    h->stack[i].state = KA_STATE_INIT;
  }
  h->depth += depth;
  h->indent_level = static_cast<uint16_t>(h->indent_level + depth);
}

KA_EXPORT int ka_flush_h(ka_handle_t* handle) { return flush_handle(resolve(handle)); }

KA_EXPORT int ka_flush(void) { return ka_flush_h(nullptr); }

// Closing levels and the writer's finish both may add text, so they come before the flush. Under
// KA_FLAG_NO_CLOSE open levels stay open. Lost output gives -1 even when the final write
// succeeded.
KA_EXPORT int ka_finish_h(ka_handle_t* handle) {
  Handle* h = resolve(handle);
  CallWatch watch(h);
  if (!(h->flags & KA_FLAG_NO_CLOSE)) close_all(h, 1);
  close_open_line(h);  // the document ends: so does its last line
  if (h->writer->finish) h->writer->finish(h);
  int rc = flush_handle(h);
  // The document ends here; whether it is whole is told once.
  bool lost = watch.noted() || (h->iflags & kIflagNoMemory);
  h->iflags &= ~kIflagNoMemory;
  return lost ? -1 : rc;
}

KA_EXPORT int ka_finish(void) { return ka_finish_h(nullptr); }

KA_EXPORT void ka_finish_atexit(void) { ka_finish_h(nullptr); }

// Does not close open levels or call the writer's finish; a caller who wants a complete document
// calls ka_finish_h first.
KA_EXPORT void ka_destroy(ka_handle_t* handle) {
  Handle* h = resolve(handle);
  // The output ends here: a line left open is closed.
  close_open_line(h);
  flush_handle(h);
  if (h->iflags & kIflagEncoderLive) call_encoder(h, KA_OP_DESTROY, nullptr, nullptr);
  // Comes after the flush, which still needs the sink. KA_FLAG_CLOSE_FP governs custom close
  // functions as well as files.
  if (h->close && (h->flags & KA_FLAG_CLOSE_FP)) h->close(h->opaque);
  release_stack(h);
  h->data.release();
  h->fmt.release();
  h->predicate.release();
  h->attrs.release();
  h->color_buf.release();
  h->deferred.release();
  release_string(h->version);
  release_string(h->leading_xpath);
  release_string(h->gettext_domain);
  ka_free(h->spare_fields);
  memo_release(h);
  // A null argument means the default handle, which lives inside g_state and cannot be freed. It
  // is zeroed, and its next use sets it up afresh without the earlier sink, flags or style.
  if (handle) {
    ka_free(h);
  } else {
    memset(static_cast<void*>(&g_state.default_handle), 0, sizeof g_state.default_handle);
    g_state.default_ready = false;
  }
}

// Stores the pointer and not a copy, so the name must stay valid while warnings may use it.
KA_EXPORT void ka_set_program(const char* name) {
  g_state.program.store(name, std::memory_order_relaxed);
}

// Belongs before the first allocation: a block obtained from the old pair would otherwise be
// resized or freed by the new one.
KA_EXPORT void ka_set_allocator(ka_realloc_fn realloc_fn, ka_free_fn free_fn) {
  ka_realloc = realloc_fn;
  ka_free = free_fn;
}

// Marks the locale step as done, so initialise skips setlocale. It has no effect once a handle has
// been initialised.
KA_EXPORT void ka_no_setlocale(void) { g_state.locale_done.store(true, std::memory_order_release); }

}  // extern "C"
