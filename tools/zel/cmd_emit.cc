// zel emit [--libka OPTIONS] [--container NAME]... [--instance LIST] FORMAT [ARGUMENT...]
//
// Renders one emitter format on standard output.  Each conversion of the
// format takes the next argument, converted to what the conversion needs; an
// argument that does not convert is an error (exit status 2).  As in
// printf(1), the backslash escapes \n, \t, \r and \\ of FORMAT stand for
// newline, tab, carriage return and backslash; arguments are taken as they
// are.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <ka/ka.h>

#include "commands.h"
#include "emit_render.h"
#include "tool.h"

namespace {

void PrintUsage(FILE* out) {
  fprintf(out,
          "usage: zel emit [--libka OPTIONS] [--container NAME]... [--instance LIST]\n"
          "                [--] FORMAT [ARGUMENT...]\n"
          "Renders FORMAT, an emitter format whose \\n, \\t, \\r and \\\\ are read as in\n"
          "printf(1), with each conversion taking the next ARGUMENT; the output ends\n"
          "with a newline.  --container puts the values inside a container,\n"
          "--instance inside one instance of a list (a row for --libka encoder=csv).\n");
}

int Usage(const char* complaint) {
  fprintf(stderr, "zel emit: %s\n", complaint);
  PrintUsage(stderr);
  return 2;
}

}  // namespace

int cmd_emit(int argc, char** argv) {
  argc = zel_tool::take_libka_options("emit", argc, argv);
  ka_set_program("zel emit");
  if (argc < 0) return 2;
  std::vector<const char*> containers;
  const char* instance = nullptr;
  int i = 1;
  for (; i < argc; ++i) {
    if (strcmp(argv[i], "--container") == 0) {
      if (i + 1 >= argc) return Usage("option --container needs a value");
      containers.push_back(argv[++i]);
    } else if (strcmp(argv[i], "--instance") == 0) {
      if (i + 1 >= argc) return Usage("option --instance needs a value");
      instance = argv[++i];
    } else if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      PrintUsage(stdout);
      return fflush(stdout) == 0 ? 0 : 1;
    } else if (strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    } else if (argv[i][0] == '-' && argv[i][1] == '-') {
      return Usage((std::string("unknown option '") + argv[i] + "'").c_str());
    } else {
      break;
    }
  }
  if (i >= argc) return Usage("no format given");
  zel_tool::EmitResult r = zel_tool::render_emit(zel_tool::unescape_format(argv[i]), containers,
                                                 instance, argv + i + 1, argc - i - 1);
  if (r.status != 0) {
    fprintf(stderr, "zel emit: %s\n", r.error.c_str());
    return r.status;
  }
  fwrite(r.out.data(), 1, r.out.size(), stdout);
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fprintf(stderr, "zel emit: cannot write the output: %s\n", strerror(errno));
    return 1;
  }
  return 0;
}
