// zel show version: the library's version report, as a daemon answers a
// version request: the banner line in text, the version report element in
// XML; the other styles get the same report through the emitter, under
// the element names of the tag table.
#include <stdio.h>

#include <ka/ka.h>
#include <zel/os_version.h>
#include <zel/os_xml.h>
#include <zel/xmlrpc.h>

#include "commands.h"
#include "tool.h"

namespace {

void usage(FILE* out) {
  fprintf(out,
          "usage: zel show version [--verbose]\n"
          "--verbose  also the build host and directory\n");
}

// Tag-table entries of the version report.
enum VersionTag : int {
  kReport = 782,
  kComponent = 106,
  kMajor = 376,
  kMinor = 387,
  kReleaseType = 572,
  kReleaseNumber = 50,
  kAdditional = 663,
  kBuilder = 52,
  kBuildDate = 47,
  kRelease = 571,
  kBuildHost = 49,
  kBuildDir = 48,
};

const char* tag(int entry) { return odl_ui_tags[entry].xt_name; }

// The report through the emitter: each value named by its tag.
void emit_report(const sw_version_t& v, bool verbose) {
  ka_open_container(tag(kReport));
  ka_emit("{Lwc:Component}{a:/%s}\n", tag(kComponent), v.sv_component);
  ka_emit(
      "{Lwc:Release}{a:/%s}{D: (}{L:major}{P: }{a:/%d}{D:, }{L:minor}{P: }{a:/%d}{D:, }"
      "{L:type}{P: }{a:/%c}{D:, }{L:number}{P: }{a:/%d}{D:)}\n",
      tag(kRelease), v.sv_release, tag(kMajor), int{v.sv_major}, tag(kMinor), int{v.sv_minor},
      tag(kReleaseType), int{v.sv_release_type}, tag(kReleaseNumber), int{v.sv_release_number});
  if (v.sv_additional != 0)
    ka_emit("{Lwc:Additional release}{a:/%d}\n", tag(kAdditional), int{v.sv_additional});
  ka_emit("{Lwc:Built by}{a:/%s}{D: on }{a:/%s}\n", tag(kBuilder), v.sv_builder, tag(kBuildDate),
          v.sv_build_date);
  if (verbose)
    ka_emit("{Lwc:Build host}{a:/%s}{D:, }{Lwc:directory}{a:/%s}\n", tag(kBuildHost),
            v.sv_build_host, tag(kBuildDir), v.sv_build_dir);
  ka_close_container(tag(kReport));
}

}  // namespace

int cmd_show_version(int argc, char** argv) {
  zel_tool::Args args("show version", usage, argc, argv);
  int verbosity = 1;
  while (args.next()) {
    if (args.help()) {
      return args.print_usage();
    } else if (args.flag("--verbose") || args.flag("-v")) {
      verbosity = 2;
    } else {
      return args.reject();
    }
  }
  ka_style_t style = ka_get_style(nullptr);
  if (style == KA_STYLE_TEXT || style == KA_STYLE_XML) {
    show_daemon_version(stdout, verbosity, style == KA_STYLE_XML);
    return zel_tool::end_output(0);
  }
  zel_tool::begin_output("zel show version");
  emit_report(sw_version, verbosity >= 2);
  return zel_tool::end_output(0);
}
