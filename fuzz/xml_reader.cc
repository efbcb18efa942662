// Peer input of any shape through the file-descriptor reader and the
// layer's input side: item reads in every mode, the handshake and an RPC
// answer with error forwarding.
#include <zel/xmlreader.h>
#include <zel/xmlrpc.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

int discard(void*, const char*, ...) { return 0; }

// A reader of DATA, or null when it cannot be set up.
zel_xml_reader_t* reader_of(const uint8_t* data, size_t size, int& fd) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return nullptr;
  fcntl(p[1], F_SETPIPE_SZ, 1 << 20);
  bool whole = write(p[1], data, size) == static_cast<ssize_t>(size);
  close(p[1]);
  if (!whole) {
    close(p[0]);
    return nullptr;
  }
  fd = p[0];
  return zel_xml_reader_open(p[0], -1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xml_set_send_method(discard);
  xml_set_get_method(zel_xml_reader_get);
  xml_set_eof_method(zel_xml_reader_eof);

  int fd = -1;
  if (zel_xml_reader_t* r = reader_of(data, size, fd)) {
    int mode = size > 0 ? data[0] & 3 : 0;
    int type;
    char* attrs;
    while (char* name = zel_xml_reader_get(r, &type, &attrs, mode)) {
      if (type == XML_ITEM_TEXT) xml_unescape(name, XML_UNESCAPE_ALL);
      mode = (mode + 1) & 3;
    }
    zel_xml_reader_close(r);
    close(fd);
  }

  if (zel_xml_reader_t* r = reader_of(data, size, fd)) {
    int version = 1;
    int flags = size > 0 && (data[0] & 4) ? XML_MATCH_SPEAK_FIRST : 0;
    xml_initial_handshake(r, "fuzz", &version, flags);
    int status;
    char *name, *attrs, *value;
    while (!zel_xml_reader_eof(r)) {
      xml_input_rpc(r, nullptr, 0, &status, &name, &attrs, &value, nullptr, nullptr, nullptr);
      free(name);
      free(attrs);
      free(value);
    }
    zel_xml_reader_close(r);
    close(fd);
  }
  return 0;
}
