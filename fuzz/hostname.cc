// Routing-engine hostnames on every shipped profile.  Input: one byte
// choosing the profile, one byte for the allow-single flag, then the name.
// A name that parses to a chassis and a slot (or "master") is formed again
// from them, and the formed name parses to the same tokens.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <zel/hostname.h>
#include <zel/os.h>

#include "capabilities/caps.h"
#include "fuzz_util.h"
#include "platform/state.h"
#include "topology/hostname_internal.h"
#include "topology/state.h"

namespace {

namespace fs = std::filesystem;

struct Profile {
  std::string store;  // private copy of the profile
  std::string root;   // its ZEL_ROOT tree
};

std::vector<Profile> LoadProfiles() {
  fs::path src = fs::path(ZEL_FUZZ_SOURCE_DIR) / "profiles";
  std::vector<fs::path> confs;
  for (const auto& e : fs::directory_iterator(src))
    if (e.path().extension() == ".conf") confs.push_back(e.path());
  std::sort(confs.begin(), confs.end());
  std::vector<Profile> out;
  for (const fs::path& conf : confs) {
    fs::path dir = zel::fuzz::ScratchDir() / conf.stem();
    fs::create_directories(dir / "root");
    fs::copy_file(conf, dir / "store.conf");
    fs::path tree = src / (conf.stem().string() + ".root");
    if (fs::exists(tree)) fs::copy(tree, dir / "root", fs::copy_options::recursive);
    out.push_back({(dir / "store.conf").string(), (dir / "root").string()});
  }
  if (out.empty()) abort();
  return out;
}

void Use(const Profile& p) {
  setenv("ZEL_ROOT", p.root.c_str(), 1);
  unsetenv("ZEL_PRODUCT_CONF");
  FUZZ_CHECK(zel_store_load(p.store.c_str()) == 0);
  zel::topology::reset_for_testing();
  zel::topology::reset_naming_for_testing();
  zel::capabilities::reset_for_testing();
  zel::platform::reset_for_testing();
}

bool SameTokens(const zel_hostname_token_t& a, const zel_hostname_token_t& b) {
  return a.single_chassis == b.single_chassis && a.multi_chassis == b.multi_chassis &&
         a.scc == b.scc && a.sfc == b.sfc && a.sfc_number == b.sfc_number && a.lcc == b.lcc &&
         a.lcc_number == b.lcc_number && a.bsys == b.bsys && a.gnf == b.gnf &&
         a.gnf_id == b.gnf_id && a.chassis_id == b.chassis_id && a.master == b.master &&
         a.backup == b.backup && a.re0 == b.re0 && a.re1 == b.re1 && a.re_slot == b.re_slot &&
         a.fpc == b.fpc && a.fpc_slot == b.fpc_slot && a.member == b.member &&
         a.member_id == b.member_id;
}

bool Nothing(const zel_hostname_token_t& t) {
  zel_hostname_token_t none;
  memset(&none, 0, sizeof none);
  none.lcc_number = UINT32_MAX;
  none.gnf_id = 255;
  none.chassis_id = ZEL_CHASSIS_ID_INVALID;
  none.re_slot = none.fpc_slot = none.member_id = -1;
  return SameTokens(t, none);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<Profile> profiles = LoadProfiles();
  static size_t current = SIZE_MAX;
  if (size < 2) return 0;
  size_t which = data[0] % profiles.size();
  if (which != current) {
    Use(profiles[which]);
    current = which;
  }
  uint8_t allow = data[1] & 1;
  std::string name =
      zel::fuzz::CText(std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));

  zel_hostname_token_t t;
  memset(&t, 0xa5, sizeof t);
  errno = 0;
  if (zel_hostname_tokenize(name.c_str(), &t, allow) != 0) {
    FUZZ_CHECK(errno == EINVAL || errno == EFTYPE || errno == EOPNOTSUPP);
    // Only a name too long to look at leaves the record alone.
    if (name.size() < 256) FUZZ_CHECK(Nothing(t));
    return 0;
  }
  FUZZ_CHECK(t.re_slot >= -1 && t.re_slot <= 1);
  FUZZ_CHECK(t.re0 + t.re1 + t.master + t.backup <= 1);
  FUZZ_CHECK(t.single_chassis + t.multi_chassis <= 1);
  FUZZ_CHECK(zel_hostname_to_chassis_id(&t) == t.chassis_id);

  // Names of a chassis and a slot, or of a chassis's master, form again.
  if (t.chassis_id == ZEL_CHASSIS_ID_INVALID || t.backup || t.fpc || t.bsys) return 0;
  if (t.re_slot < 0 && !t.master) return 0;
  if (t.gnf) {
    int32_t psd = 0;
    size_t len = sizeof psd;
    if (sysctlbyname("hw.re.sd_psd_id", &psd, &len, nullptr, 0) != 0 || psd != t.gnf_id) return 0;
  }
  char formed[256];
  size_t formed_size = sizeof formed;
  int rc = t.master ? zel_hostname_form_chassis_master(formed, &formed_size, t.chassis_id)
                    : zel_hostname_form_chassis_re(formed, &formed_size, t.chassis_id, t.re_slot);
  if (rc != 0) {
    fprintf(zel::fuzz::report, "FAULT: '%s' parses to chassis %d but does not form: %s\n",
            name.c_str(), t.chassis_id, strerror(errno));
    FUZZ_CHECK(rc == 0);
  }
  FUZZ_CHECK(formed_size == strlen(formed) + 1);
  zel_hostname_token_t again;
  bool same = zel_hostname_tokenize(formed, &again, 1) == 0 && SameTokens(t, again);
  // A multi-chassis virtual chassis names its chassis (lcc<n>- among them)
  // as members: the same RE when the member is the chassis's logical id.
  // The name of a member that is not present does not parse.
  if (!same && nmchassis_is_mc_virtual_chassis() && strncmp(formed, "member", 6) == 0) {
    int member = nmchassis_chassis_id_to_logical_id(t.chassis_id);
    if (!nmchassis_ui_vc_member_is_present(member)) return 0;
    same = again.member && again.member_id == member && again.re_slot == t.re_slot &&
           again.master == t.master;
  }
  if (!same) {
    fprintf(zel::fuzz::report, "FAULT: '%s' forms again as '%s', which parses differently\n",
            name.c_str(), formed);
    abort();
  }
  return 0;
}
