// Runs the built zel tool in a child process with a clean environment and
// captures its exit status, standard output and standard error.
#ifndef ZEL_TESTS_TOOL_RUN_TOOL_H
#define ZEL_TESTS_TOOL_RUN_TOOL_H

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include "support/files.h"

namespace zel_tool_test {

struct Result {
  int status = -1;
  std::string out, err;

  std::vector<std::string> lines() const {
    std::vector<std::string> v;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) v.push_back(line);
    return v;
  }
  bool has_line(const std::string& line) const {
    for (const std::string& l : lines())
      if (l == line) return true;
    return false;
  }
};

using zel::test::read_fd;

// Runs `zel ARGS...` with ENV (NAME=VALUE entries) added to an environment
// without the platform and emitter settings of the caller.
inline Result run_zel(const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::string>>& env = {}) {
  char out_tmpl[] = "/tmp/zel-tool-out.XXXXXX";
  char err_tmpl[] = "/tmp/zel-tool-err.XXXXXX";
  int out = mkstemp(out_tmpl), err = mkstemp(err_tmpl);
  Result r;
  if (out < 0 || err < 0) {
    ADD_FAILURE() << "mkstemp failed";
    return r;
  }
  unlink(out_tmpl);
  unlink(err_tmpl);
  pid_t pid = fork();
  if (pid == 0) {
    for (const char* name : {"ZEL_SYSCTL_FILE", "ZEL_ROOT", "LIBKA_OPTIONS", "ZEL_PRODUCT_CONF"})
      unsetenv(name);
    setenv("LC_ALL", "C.UTF-8", 1);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv{const_cast<char*>(ZEL_TOOL_PATH)};
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(ZEL_TOOL_PATH, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  lseek(out, 0, SEEK_SET);
  lseek(err, 0, SEEK_SET);
  r.out = read_fd(out);
  r.err = read_fd(err);
  close(out);
  close(err);
  return r;
}

// A parsed XML document with XPath queries on it.
class XmlDoc {
 public:
  explicit XmlDoc(const std::string& text)
      : doc_(xmlReadMemory(text.data(), static_cast<int>(text.size()), "out.xml", nullptr,
                           XML_PARSE_NONET)) {}
  ~XmlDoc() {
    if (doc_ != nullptr) xmlFreeDoc(doc_);
  }
  XmlDoc(const XmlDoc&) = delete;
  XmlDoc& operator=(const XmlDoc&) = delete;

  bool ok() const { return doc_ != nullptr; }
  // The texts of the nodes PATH selects.
  std::vector<std::string> all(const std::string& path) const {
    std::vector<std::string> v;
    if (doc_ == nullptr) return v;
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc_);
    xmlXPathObjectPtr obj = xmlXPathEvalExpression(BAD_CAST path.c_str(), ctx);
    if (obj != nullptr && obj->nodesetval != nullptr) {
      for (int i = 0; i < obj->nodesetval->nodeNr; ++i) {
        xmlChar* s = xmlNodeGetContent(obj->nodesetval->nodeTab[i]);
        v.emplace_back(s != nullptr ? reinterpret_cast<const char*>(s) : "");
        xmlFree(s);
      }
    }
    xmlXPathFreeObject(obj);
    xmlXPathFreeContext(ctx);
    return v;
  }
  // The text of the one node PATH selects ("<none>" or "<many>" otherwise).
  std::string one(const std::string& path) const {
    std::vector<std::string> v = all(path);
    if (v.empty()) return "<none>";
    return v.size() == 1 ? v[0] : "<many>";
  }

 protected:
  explicit XmlDoc(xmlDocPtr doc) : doc_(doc) {}
  xmlDocPtr doc_;
};

}  // namespace zel_tool_test

#endif  // ZEL_TESTS_TOOL_RUN_TOOL_H
