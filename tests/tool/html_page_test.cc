// `zel show system --libka html --page` loaded in headless Chromium: the
// values are found in the browser's DOM by their data-tag and data-xpath,
// and a screenshot is left in the build tree for a person to look at.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>
#include <libxml/xpath.h>

#include "run_tool.h"

namespace {

namespace fs = std::filesystem;
using zel_tool_test::Result;
using zel_tool_test::run_zel;

// Checks the HTML output of the tool both through a real browser and by parsing it directly. The
// browser tests write a page into a temporary directory, start Chromium on it with run_browser,
// and then read either the dumped DOM through Dom or the image file. The last test hands the
// tool's output straight to Dom and so runs without a browser. When neither path holds an
// executable, the empty answer makes the fixture skip its tests.
std::string find_chromium() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (access(p, X_OK) == 0) return p;
  return "";
}

// Runs ARGV in its own process group with HOME at DIR; stdout goes to OUT.
// Kills the group when it runs longer than TIMEOUT_S.  Answers the exit
// status, or -1 on a time-out.
int run_browser(const std::vector<std::string>& argv, const fs::path& dir, const fs::path& out,
                int timeout_s) {
  pid_t pid = fork();
  if (pid == 0) {
    // Parent and child both set the group, since either may run first. Whichever wins, the group
    // exists before the parent signals it.
    setpgid(0, 0);
    setenv("HOME", dir.c_str(), 1);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(o, 1);
    dup2(devnull, 2);
    // execv takes pointers to writable characters, so they point into a copy that lives until the
    // exec. The list must end with a null pointer.
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (std::string& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when the exec fails; the caller then sees 127, as from a shell.
    _exit(127);
  }
  setpgid(pid, pid);
  for (int waited_ms = 0;; waited_ms += 100) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      kill(-pid, SIGKILL);  // helpers that outlived the browser
      // A death by signal is reported as 128 plus its number, so SIGKILL (9) gives 137 and cannot
      // be mistaken for the time-out's -1.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (waited_ms >= timeout_s * 1000) {
      kill(-pid, SIGKILL);
      // Reaps the killed browser so that no zombie stays behind. The wait may block because
      // SIGKILL cannot be caught.
      waitpid(pid, &status, 0);
      return -1;
    }
    struct timespec ts = {0, 100 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
}

class HtmlPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chromium_ = find_chromium();
    if (chromium_.empty()) GTEST_SKIP() << "chromium is not installed (make test installs it)";
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/zel-html-page.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The path is still empty when SetUp skipped or failed before making the directory.
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The page's address comes last, and ScreenshotForAPerson relies on that when it inserts an
  // option. The browser's profile lives in the test's own directory, so runs share no state and
  // TearDown removes it.
  std::vector<std::string> browser(const std::string& what, const fs::path& page) {
    std::vector<std::string> argv{chromium_,
                                  "--headless",
                                  "--disable-gpu",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--user-data-dir=" + (dir_ / "profile").string()};
    // Chromium refuses to start as root with its sandbox on.
    if (geteuid() == 0) argv.push_back("--no-sandbox");
    argv.push_back(what);
    argv.push_back("file://" + page.string());
    return argv;
  }

  // Writes the page of `zel show system` on PROFILE and answers its path.
  fs::path write_page(const std::string& profile) {
    Result r = run_zel({"show", "system", "--platform", profile, "--libka", "html", "--page"});
    // EXPECT and not ASSERT, because a fatal assertion can only return from a void function.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    fs::path page = dir_ / (profile + ".html");
    // The temporary stream is closed at the end of this statement, so the whole page is on disk
    // before a browser opens it.
    std::ofstream(page) << r.out;
    return page;
  }

  std::string chromium_;
  fs::path dir_;
};

// The browser's DOM, parsed back as HTML.
class Dom {
 public:
  explicit Dom(const std::string& html)
      : doc_(htmlReadMemory(html.data(), static_cast<int>(html.size()), "dom.html", "utf-8",
                            HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET)) {}
  ~Dom() {
    if (doc_ != nullptr) xmlFreeDoc(doc_);
  }
  bool ok() const { return doc_ != nullptr; }
  std::vector<std::string> texts(const std::string& path) const {
    std::vector<std::string> v;
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc_);
    xmlXPathObjectPtr obj = xmlXPathEvalExpression(BAD_CAST path.c_str(), ctx);
    // A malformed path gives a null object and a path without matches may give no node set; both
    // answer an empty list.
    if (obj != nullptr && obj->nodesetval != nullptr) {
      for (int i = 0; i < obj->nodesetval->nodeNr; ++i) {
        // The returned text is a copy that the caller owns, hence the xmlFree after it is stored.
        xmlChar* s = xmlNodeGetContent(obj->nodesetval->nodeTab[i]);
        v.emplace_back(reinterpret_cast<const char*>(s));
        xmlFree(s);
      }
    }
    xmlXPathFreeObject(obj);
    xmlXPathFreeContext(ctx);
    return v;
  }
  // The text of the value div with this data-tag and data-xpath.
  std::string value(const std::string& tag, const std::string& xpath) const {
    // The path is put in double quotes because keyed paths contain single ones, as in
    // member[member-id='2'].
    std::vector<std::string> v =
        texts("//div[@class='data' and @data-tag='" + tag + "' and @data-xpath=\"" + xpath + "\"]");
    // Demands exactly one match. Otherwise the answer is a text such as "<0 matches>", so the
    // caller's comparison fails and shows the count.
    return v.size() == 1 ? v[0] : "<" + std::to_string(v.size()) + " matches>";
  }

 private:
  htmlDocPtr doc_;
};

TEST_F(HtmlPageTest, ValuesFoundByTagAndPathInTheBrowser) {
  const struct {
    const char* profile;
    std::vector<std::pair<std::string, std::string>> values;  // xpath, text
  } kCases[] = {
      {"standalone-dual-re",
       {{"/system-information/system-kind", "standalone"},
        {"/system-information/routing-engine/mastership", "master"},
        {"/system-information/other-routing-engine/name", "re1"},
        {"/system-information/hostnames/local-name", "re0"}}},
      {"mc-lcc",
       {{"/system-information/chassis-role", "lcc"},
        {"/system-information/lcc-slot", "2"},
        {"/system-information/capabilities/protocol-group", "darbin"},
        {"/system-information/hostnames/master-name", "lcc2-re0"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.profile);
    fs::path page = write_page(c.profile);
    fs::path dom_file = dir_ / "dom.html";
    ASSERT_EQ(run_browser(browser("--dump-dom", page), dir_, dom_file, 120), 0);
    std::ifstream in(dom_file);
    std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Dom dom(html);
    ASSERT_TRUE(dom.ok()) << html;
    EXPECT_EQ(dom.texts("//title"), std::vector<std::string>{"zel show system"});
    EXPECT_EQ(dom.texts("//style").size(), 1u);
    for (const auto& [xpath, text] : c.values) {
      // The tag is the last step of the path: "/system-information/lcc-slot" gives "lcc-slot".
      std::string tag = xpath.substr(xpath.rfind('/') + 1);
      EXPECT_EQ(dom.value(tag, xpath), text) << xpath;
    }
    // Every value carries its path, and the lines are rows of the page.
    EXPECT_EQ(dom.texts("//div[@class='data' and not(@data-xpath)]").size(), 0u);
    EXPECT_GT(dom.texts("//div[@class='zel-output']/div[@class='line']").size(), 15u);
  }
}

TEST_F(HtmlPageTest, ScreenshotForAPerson) {
  fs::path page = write_page("mc-scc");
  fs::path shot = fs::path(ZEL_TEST_BINARY_DIR) / "tool-show-system.png";
  // Removes the picture of an earlier run, which could otherwise pass the checks below when the
  // browser writes nothing.
  fs::remove(shot);
  std::vector<std::string> argv = browser("--screenshot=" + shot.string(), page);
  // Inserted before the last argument to keep the page's address at the end.
  argv.insert(argv.end() - 1, "--window-size=800,600");
  ASSERT_EQ(run_browser(argv, dir_, dir_ / "stdout", 120), 0);
  std::ifstream in(shot, std::ios::binary);
  char sig[8] = {};
  in.read(sig, sizeof sig);
  // Compares the eight bytes that open a PNG file. The buffer starts as zeros, so a missing or
  // short file does not match.
  EXPECT_EQ(std::string(sig, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << shot;
  EXPECT_GT(fs::file_size(shot), 1000u);
  std::cout << "screenshot: " << shot.string() << "\n";
}

}  // namespace

namespace {

// Table cells are padded outside their values, and the value paths carry
// the instance keys.
TEST(HtmlOutput, TableValuesAndKeyedPaths) {
  Result r = run_zel({"show", "re-names", "--platform", "mc-scc", "--libka", "html", "--page"});
  ASSERT_EQ(r.status, 0) << r.err;
  Dom dom(r.out);
  ASSERT_TRUE(dom.ok());
  EXPECT_EQ(dom.texts("//div[@data-tag='name']"),
            (std::vector<std::string>{"scc-re0", "lcc0-re0", "lcc1-re1", "lcc2-re0", "lcc3-re1"}));
  EXPECT_EQ(
      dom.value("chassis-id", "/re-name-information/routing-engine[name='lcc1-re1']/chassis-id"),
      "2");
  Result vc = run_zel({"show", "vc-members", "--platform", "vc-normal", "--libka", "html,xpath"});
  // Without --page the output is a fragment, so it is wrapped in a document before parsing.
  Dom members("<html><body>" + vc.out + "</body></html>");
  EXPECT_EQ(members.value("name", "/virtual-chassis-information/member[member-id='2']/name"),
            "fpc2");
  EXPECT_EQ(members.value("present", "/virtual-chassis-information/member[member-id='0']/present"),
            "yes");
}

}  // namespace
